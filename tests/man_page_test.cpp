// The hand-written manual page against the program's own option table, so
// neither can drift from the other.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "options.h"
#include "settings_table.h"
#include "test_support.h"

namespace tf {
namespace {

using testing::Lines;

// roff text as a reader sees it: "\-" is a dash, font changes vanish.
std::string Plain(std::string text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      if (text[i + 1] == '-') {
        out += '-';
        ++i;
        continue;
      }
      if (text[i + 1] == 'f' && i + 2 < text.size()) {
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// The OPTIONS section's entries: the tag line (as the listing's left part
// without its indent) -> the first line of the text below it.
std::map<std::string, std::string> ManPageOptions(const std::string& page) {
  std::map<std::string, std::string> entries;
  const auto lines = Lines(page);
  bool in_options = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].starts_with(".SH")) in_options = lines[i] == ".SH OPTIONS";
    if (!in_options || lines[i] != ".TP" || i + 2 >= lines.size()) continue;
    entries[Plain(lines[i + 1])] = Plain(lines[i + 2]);
  }
  return entries;
}

// The listing's lines as tag -> help text (defaults left off).
std::map<std::string, std::string> ListingOptions() {
  std::map<std::string, std::string> entries;
  for (const OptionSpec& option : SettingsOptions()) {
    const std::string listing = FormatOptionListing(std::span(&option, 1), Settings{});
    std::string tag = listing.substr(2, listing.find("   ") - 2);
    entries[tag] = std::string(option.help);
  }
  return entries;
}

TEST(ManPage, DescribesEveryOptionWithTheListingsHelpText) {
  const std::string page = testing::ReadFile(TALLYFORGE_SOURCE_DIR "/doc/tallyforge.1");
  ASSERT_FALSE(page.empty());
  const auto documented = ManPageOptions(page);
  const auto listed = ListingOptions();
  for (const auto& [tag, help] : listed) {
    const auto it = documented.find(tag);
    ASSERT_NE(it, documented.end()) << "the manual page lacks " << tag;
    EXPECT_EQ(it->second, help) << tag;
  }
  for (const auto& [tag, help] : documented) {
    EXPECT_TRUE(listed.contains(tag)) << "the manual page has an option the program lacks: " << tag;
  }
}

TEST(ManPage, NamesEveryCommandAndExitStatus) {
  const std::string page = testing::ReadFile(TALLYFORGE_SOURCE_DIR "/doc/tallyforge.1");
  for (const std::string section : {".SH COMMANDS", ".SH EXIT STATUS", ".SH FILES",
                                    ".SH ENVIRONMENT", ".SH EXAMPLES"}) {
    EXPECT_NE(page.find("\n" + section + "\n"), std::string::npos) << section;
  }
  for (const std::string command : {"bld", "cmp", "rep", "upd", "shw", "noob"}) {
    EXPECT_NE(page.find("\n.TP\n.B " + command + "\n"), std::string::npos) << command;
  }
  for (const std::string status : {"0", "1", "2"}) {
    EXPECT_NE(page.find("\n.TP\n.B " + status + "\n"), std::string::npos) << status;
  }
}

}  // namespace
}  // namespace tf
