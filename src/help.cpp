#include "help.h"

#include <iostream>

#include "settings.h"
#include "settings_table.h"

namespace tf {

std::string VersionLine() { return std::string("Tallyforge V") + kVersion + "\n"; }

void printHelp() { printHelp(std::cout, std::cerr); }

void printHelp(std::ostream& out, std::ostream& err) {
  out << VersionLine() << "keeps a folder in step with a published checksum list\n";
  out.flush();
  err << FormatOptionListing(SettingsOptions(), Settings{});
  err.flush();
}

}  // namespace tf
