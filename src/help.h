// The help: banner and credit on standard output, the option listing on
// standard error.
#pragma once

#include <iosfwd>
#include <string>

namespace tf {

/// "Tallyforge V<version>\n": the help's first line and all that -V writes.
std::string VersionLine();

/// Writes the help to standard output and standard error.
void printHelp();

/// Writes the banner and credit line to `out`, the option listing to `err`.
void printHelp(std::ostream& out, std::ostream& err);

}  // namespace tf
