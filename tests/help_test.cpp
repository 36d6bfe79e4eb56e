// The help and its option listing.
#include "help.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "options.h"
#include "settings_table.h"
#include "test_support.h"

namespace tf {
namespace {

using testing::Lines;

// The listing of the real option table, byte for byte.
const std::string kListing =
      "  -u, --baseurl string      base url for downloads\n"
      "  -B, --blocks              write block indexes beside the list for delta updates\n"
      "  -c, --command string      available commands: cmp, bld, upd, rep, shw (default \"bld\")\n"
      "  -d, --dry-run             dont modify files, print actions instead\n"
      "  -x, --exclude string      patterns of keys to leave out of a built list, separated by |\n"
      "  -E, --expires int         days a signed list stays valid, 0 = no expiry\n"
      "  -a, --filea string        compare list file A (local path or http(s) url)\n"
      "  -b, --fileb string        compare list file B (local path or http(s) url)\n"
      "  -f, --folder string       folder to run on\n"
      "  -g, --gonefolder string   folder to move deleted files to\n"
      "  -n, --ignoreunkown        do not check for files locally that are not in the hashlist\n"
      "  -i, --interactive         run interactive, use std:in/out to communicate\n"
      "  -J, --json-log            write console log records as JSON lines\n"
      "  -l, --logging             enable logfile when running interactive\n"
      "  -o, --outfile string      output file (default \"checksums.nfo\")\n"
      "  -P, --progress            show progress on standard error (on when it is a terminal)\n"
      "  -q, --quiet               log errors only\n"
      "  -e, --recheck             check the files on disk against the local list before updating\n"
      "  -R, --release string      name of the release channel a signed list belongs to\n"
      "  -t, --retries int         times to retry a transfer that failed transiently (default 3)\n"
      "  -r, --runonexit string    spawn a new process with this binary on exit\n"
      "  -k, --signkey string      private key (PEM) to sign the written list with\n"
      "  -s, --stall int           seconds without data before a transfer counts as stalled, 0 = never (default 60)\n"
      "  -v, --verifykey string    public key (PEM) that server lists must be signed with\n"
      "  -V, --version             print the version and exit\n"
      "  -p, --waitforpid int      check if process with pid exists and wait for it to exit (windows only)\n"
      "  -w, --workers int         number of http workers for downloads (default 10)\n";

// Pins the help text at three levels: the whole listing byte for byte, the layout rules behind it,
// and how printHelp divides its output between two streams. kListing is the expected text for both
// the first and the last test, so adding or rewording an option means editing it, and adding one
// also changes the line count in the column test. The alignment test passes a small table of its
// own, so it checks the layout rule independently of the real options.
TEST(OptionListing, IsExactlyThis) {
  EXPECT_EQ(FormatOptionListing(SettingsOptions(), Settings{}), kListing);
}

TEST(OptionListing, HelpTextsStartInColumn28AndNamesAreSorted) {
  const auto lines = Lines(FormatOptionListing(SettingsOptions(), Settings{}));
  ASSERT_EQ(lines.size(), SettingsOptions().size());
  std::string previous;
  for (const std::string& line : lines) {
    // The left part ends, then only spaces until column 28.
    const size_t left_end = line.find("  ", 2);
    EXPECT_EQ(line.find_first_not_of(' ', left_end), 28u) << line;
    const std::string name = line.substr(8, line.find(' ', 8) - 8);
    EXPECT_LT(previous, name);
    previous = name;
  }
}

// The layout follows the table: another table with a longer name moves the
// column, and every kind shows a non-zero default its own way.
TEST(OptionListing, AlignsToTheLongestLeftPartAndShowsNonZeroDefaults) {
  // The rows are deliberately out of order, as the listing sorts by long name. The type of the
  // member pointed to decides the word shown: string, int, or nothing for a bool.
  const OptionSpec options[] = {
      {"zz", 'z', "text", &Settings::folder},
      {"a-much-longer-name", 'a', "count", &Settings::workers},
      {"flag", 'f', "switch", &Settings::dry_run},
  };
  Settings defaults;
  defaults.folder = "say \"hi\"";
  // A negative number shows that the default is printed whenever it differs from zero, not only
  // when it is above zero.
  defaults.workers = -2;
  defaults.dry_run = true;
  EXPECT_EQ(FormatOptionListing(options, defaults),
            "  -a, --a-much-longer-name int   count (default -2)\n"
            "  -f, --flag                     switch (default true)\n"
            "  -z, --zz string                text (default \"say \\\"hi\\\"\")\n");
  // A fresh Settings has 10 workers, so that field must be zeroed by hand before its default
  // disappears from the listing.
  defaults = Settings{};
  defaults.folder.clear();
  defaults.workers = 0;
  EXPECT_EQ(FormatOptionListing(options, defaults),
            "  -a, --a-much-longer-name int   count\n"
            "  -f, --flag                     switch\n"
            "  -z, --zz string                text\n");
}

TEST(PrintHelp, BannerAndCreditOnOneStreamListingOnTheOther) {
  std::ostringstream out;
  std::ostringstream err;
  printHelp(out, err);
  const auto lines = Lines(out.str());
  ASSERT_EQ(lines.size(), 2u) << out.str();
  EXPECT_EQ(lines[0], "Tallyforge V1.2.4");
  // Only the presence of the credit line is checked, so its wording can change freely.
  EXPECT_FALSE(lines[1].empty());
  EXPECT_TRUE(out.str().ends_with("\n"));
  EXPECT_EQ(err.str(), kListing);
}

}  // namespace
}  // namespace tf
