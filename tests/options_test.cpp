// The option parser driven through argument vectors: what it sets, what it
// writes to each stream and the status it asks for.
#include "options.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "quoted_text.h"
#include "settings_table.h"
#include "signing_keys.h"

namespace tf {
namespace {

constexpr std::string_view kProgram = "./tallyforge";

struct Outcome {
  std::optional<int> status;
  std::string out;
  std::string err;
  Settings settings;
};

Outcome Parse(const std::vector<std::string_view>& args) {
  Outcome outcome;
  std::ostringstream out;
  std::ostringstream err;
  outcome.status = ParseOptions(SettingsOptions(), args, kProgram, outcome.settings, out, err);
  outcome.out = out.str();
  outcome.err = err.str();
  return outcome;
}

std::string Listing() { return FormatOptionListing(SettingsOptions(), Settings{}); }

std::string Describe(const Settings& s) {
  std::ostringstream text;
  text << "command=" << s.command << " baseurl=" << s.baseurl << " filea=" << s.filea
       << " fileb=" << s.fileb << " outfile=" << s.outfile << " folder=" << s.folder
       << " gonefolder=" << s.gonefolder << " workers=" << s.workers
       << " dry_run=" << s.dry_run << " interactive=" << s.interactive
       << " logging=" << s.logging << " ignoreunkown=" << s.ignoreunkown
       << " recheck=" << s.recheck
       << " runonexit=" << s.runonexit << " waitforpid=" << s.waitforpid
       << " retries=" << s.retries << " stall=" << s.stall
       << " progress=" << (s.progress ? (*s.progress ? "on" : "off") : "unset")
       << " quiet=" << s.quiet << " json_log=" << s.json_log << " version=" << s.version
       << " exclude=" << s.exclude.text();
  return text.str();
}

struct AcceptedCase {
  std::vector<std::string_view> args;
  std::function<void(Settings&)> expect;  // applied to the defaults
};

std::string Joined(const std::vector<std::string_view>& args) {
  std::string text;
  for (const auto arg : args) text += "[" + std::string(arg) + "]";
  return text;
}

TEST(ParseOptions, AcceptsTheseCommandLines) {
  const std::vector<AcceptedCase> cases = {
      {{}, [](Settings&) {}},
      // Values after a space or "=", short values also attached.
      {{"--folder", "x"}, [](Settings& s) { s.folder = "x"; }},
      {{"--folder=x"}, [](Settings& s) { s.folder = "x"; }},
      {{"--folder=a=b"}, [](Settings& s) { s.folder = "a=b"; }},
      {{"--folder="}, [](Settings& s) { s.folder = ""; }},
      {{"--outfile="}, [](Settings& s) { s.outfile = ""; }},
      {{"-f", "x"}, [](Settings& s) { s.folder = "x"; }},
      {{"-fx"}, [](Settings& s) { s.folder = "x"; }},
      {{"-f=x"}, [](Settings& s) { s.folder = "x"; }},
      {{"-f="}, [](Settings& s) { s.folder = "="; }},  // too short for the "=" form
      {{"-f", ""}, [](Settings& s) { s.folder = ""; }},
      // A value is taken as it is, even when it looks like an option.
      {{"--folder", "-d"}, [](Settings& s) { s.folder = "-d"; }},
      {{"-f", "--dry-run"}, [](Settings& s) { s.folder = "--dry-run"; }},
      {{"-c", "--"}, [](Settings& s) { s.command = "--"; }},
      // Switches.
      {{"-d"}, [](Settings& s) { s.dry_run = true; }},
      {{"--dry-run"}, [](Settings& s) { s.dry_run = true; }},
      {{"--dry-run", "false"}, [](Settings& s) { s.dry_run = true; }},
      {{"-d", "--dry-run=false"}, [](Settings& s) { s.dry_run = false; }},
      {{"-d=0"}, [](Settings&) {}},
      {{"-i", "-l", "-n"},
       [](Settings& s) { s.interactive = s.logging = s.ignoreunkown = true; }},
      // Combined short options; a value-taking letter ends the group.
      {{"-dn"}, [](Settings& s) { s.dry_run = s.ignoreunkown = true; }},
      {{"-dnw5"}, [](Settings& s) { s.dry_run = s.ignoreunkown = true, s.workers = 5; }},
      {{"-dw", "7"}, [](Settings& s) { s.dry_run = true, s.workers = 7; }},
      {{"-dfx"}, [](Settings& s) { s.dry_run = true, s.folder = "x"; }},
      {{"-fdn"}, [](Settings& s) { s.folder = "dn"; }},
      {{"-dw=8"}, [](Settings& s) { s.dry_run = true, s.workers = 8; }},
      {{"-nd=false"}, [](Settings& s) { s.ignoreunkown = true; }},
      // Integer forms.
      {{"-w", "0"}, [](Settings& s) { s.workers = 0; }},
      {{"-w", "+5"}, [](Settings& s) { s.workers = 5; }},
      {{"-w", "-3"}, [](Settings& s) { s.workers = -3; }},
      {{"-w", "0x1F"}, [](Settings& s) { s.workers = 31; }},
      {{"-w", "0X1f"}, [](Settings& s) { s.workers = 31; }},
      {{"-w", "-0x10"}, [](Settings& s) { s.workers = -16; }},
      {{"-w", "0o17"}, [](Settings& s) { s.workers = 15; }},
      {{"-w", "0O17"}, [](Settings& s) { s.workers = 15; }},
      {{"-w", "017"}, [](Settings& s) { s.workers = 15; }},
      {{"-w", "00"}, [](Settings& s) { s.workers = 0; }},
      {{"-w", "0b101"}, [](Settings& s) { s.workers = 5; }},
      {{"-w", "-0B11"}, [](Settings& s) { s.workers = -3; }},
      {{"-w", "2147483647"}, [](Settings& s) { s.workers = 2147483647; }},
      {{"-w", "-2147483648"}, [](Settings& s) { s.workers = -2147483647 - 1; }},
      {{"-w", "0x7fffffff"}, [](Settings& s) { s.workers = 2147483647; }},
      {{"-p", "-0x80000000"}, [](Settings& s) { s.waitforpid = -2147483647 - 1; }},
      {{"--waitforpid=1234"}, [](Settings& s) { s.waitforpid = 1234; }},
      {{"-t", "5", "-s2"}, [](Settings& s) { s.retries = 5, s.stall = 2; }},
      {{"--retries=0", "--stall", "0"}, [](Settings& s) { s.retries = 0, s.stall = 0; }},
      {{"-t", "-1", "--stall=-9"}, [](Settings& s) { s.retries = -1, s.stall = -9; }},
      // A switch that tells "not given" from "off".
      {{"-P"}, [](Settings& s) { s.progress = true; }},
      {{"--progress"}, [](Settings& s) { s.progress = true; }},
      {{"--progress=false"}, [](Settings& s) { s.progress = false; }},
      {{"-P=0"}, [](Settings& s) { s.progress = false; }},
      {{"-qJV"}, [](Settings& s) { s.quiet = s.json_log = s.version = true; }},
      {{"-de"}, [](Settings& s) { s.dry_run = s.recheck = true; }},
      {{"--recheck"}, [](Settings& s) { s.recheck = true; }},
      {{"--quiet", "--json-log", "--version"},
       [](Settings& s) { s.quiet = s.json_log = s.version = true; }},
      {{"-x", "*.pdb|logs/**"}, [](Settings& s) { (void)s.exclude.Set("*.pdb|logs/**"); }},
      {{"--exclude=[a-c]?"}, [](Settings& s) { (void)s.exclude.Set("[a-c]?"); }},
      {{"-x", "*.pdb", "--exclude="}, [](Settings&) {}},
      // Options anywhere among other arguments; those are ignored.
      {{"bld", "-f", "x", "extra", "-d"}, [](Settings& s) { s.folder = "x", s.dry_run = true; }},
      {{"-"}, [](Settings&) {}},
      {{""}, [](Settings&) {}},
      {{"x=-d"}, [](Settings&) {}},
      // "--" ends option parsing.
      {{"--", "-x", "--nope", "-h"}, [](Settings&) {}},
      {{"-d", "--", "--workers=abc"}, [](Settings& s) { s.dry_run = true; }},
      // The later value counts.
      {{"-w", "3", "--workers=4"}, [](Settings& s) { s.workers = 4; }},
      {{"-c", "cmp", "-c", "shw"}, [](Settings& s) { s.command = "shw"; }},
      // Every option by both names.
      {{"-c", "upd", "-u", "http://h/", "-a", "A", "-b", "B", "-o", "O", "-g", "G", "-r", "R"},
       [](Settings& s) {
         s.command = "upd", s.baseurl = "http://h/", s.filea = "A", s.fileb = "B";
         s.outfile = "O", s.gonefolder = "G", s.runonexit = "R";
       }},
      {{"--command=rep", "--baseurl=u", "--filea=A", "--fileb=B", "--outfile=O",
        "--gonefolder=G", "--runonexit=R", "--interactive", "--logging", "--ignoreunkown"},
       [](Settings& s) {
         s.command = "rep", s.baseurl = "u", s.filea = "A", s.fileb = "B", s.outfile = "O";
         s.gonefolder = "G", s.runonexit = "R";
         s.interactive = s.logging = s.ignoreunkown = true;
       }},
  };
  for (const AcceptedCase& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    const Outcome outcome = Parse(c.args);
    Settings expected;
    c.expect(expected);
    EXPECT_EQ(outcome.status, std::nullopt);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(Describe(outcome.settings), Describe(expected));
  }
}

TEST(ParseOptions, HandsOverTheArgumentsThatAreNoOptions) {
  const std::vector<std::string_view> args = {"upd", "-f", "x", "-", "-w5", "more",
                                              "--",  "-d", "upd"};
  Settings settings;
  std::ostringstream out;
  std::ostringstream err;
  std::vector<std::string_view> others;
  EXPECT_EQ(ParseOptions(SettingsOptions(), args, kProgram, settings, out, err, &others),
            std::nullopt);
  EXPECT_EQ(others, (std::vector<std::string_view>{"upd", "-", "more", "-d", "upd"}));
  EXPECT_FALSE(settings.dry_run) << "after \"--\" nothing is an option";
}

TEST(ParseOptions, SwitchSpellings) {
  for (const std::string_view on : {"1", "t", "T", "TRUE", "true", "True"}) {
    for (const std::string prefix : {"--dry-run=", "-d="}) {
      const Outcome outcome = Parse({"-n=false", prefix + std::string(on)});
      EXPECT_EQ(outcome.status, std::nullopt) << prefix << on;
      EXPECT_TRUE(outcome.settings.dry_run) << prefix << on;
    }
  }
  for (const std::string_view off : {"0", "f", "F", "FALSE", "false", "False"}) {
    for (const std::string prefix : {"--dry-run=", "-d="}) {
      const Outcome outcome = Parse({"-d", prefix + std::string(off)});
      EXPECT_EQ(outcome.status, std::nullopt) << prefix << off;
      EXPECT_FALSE(outcome.settings.dry_run) << prefix << off;
    }
  }
}

struct RejectedCase {
  std::vector<std::string_view> args;
  std::string line;
};

TEST(ParseOptions, RejectsWithTheErrorLineOnBothStreams) {
  const std::vector<RejectedCase> cases = {
      {{"--nope"}, "unknown flag: --nope"},
      {{"--nope=3"}, "unknown flag: --nope"},
      {{"--FOLDER", "x"}, "unknown flag: --FOLDER"},
      {{"--d"}, "unknown flag: --d"},
      {{"-z"}, "unknown shorthand flag: 'z' in -z"},
      {{"-dz"}, "unknown shorthand flag: 'z' in -z"},
      {{"-zd"}, "unknown shorthand flag: 'z' in -zd"},
      {{"-D"}, "unknown shorthand flag: 'D' in -D"},
      {{"-5"}, "unknown shorthand flag: '5' in -5"},
      {{"-="}, "unknown shorthand flag: '=' in -="},
      {{"-d="}, "unknown shorthand flag: '=' in -="},
      {{"-'"}, "unknown shorthand flag: '\\'' in -'"},
      {{"-\""}, "unknown shorthand flag: '\"' in -\""},
      {{"-\\"}, "unknown shorthand flag: '\\\\' in -\\"},
      {{"-\x01"}, "unknown shorthand flag: '\\x01' in -\x01"},
      {{"-\t"}, "unknown shorthand flag: '\\t' in -\t"},
      {{"-\x85"}, "unknown shorthand flag: '\\u0085' in -\x85"},
      // A byte of a UTF-8 sequence is named as the Latin-1 character.
      {{"-\xc3\xa9"}, "unknown shorthand flag: '\xc3\x83' in -\xc3\xa9"},
      {{"--folder"}, "flag needs an argument: --folder"},
      {{"-d", "--workers"}, "flag needs an argument: --workers"},
      {{"-f"}, "flag needs an argument: 'f' in -f"},
      {{"-df"}, "flag needs an argument: 'f' in -f"},
      {{"-dnw"}, "flag needs an argument: 'w' in -w"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"---"}, "bad flag syntax: ---"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"--="}, "bad flag syntax: --="},
      {{"-wabc"}, "invalid argument \"abc\" for \"-w, --workers\" flag: parsing \"abc\": invalid syntax"},
      {{"--workers", "ten"}, "invalid argument \"ten\" for \"-w, --workers\" flag: parsing \"ten\": invalid syntax"},
      {{"--workers="}, "invalid argument \"\" for \"-w, --workers\" flag: parsing \"\": invalid syntax"},
      {{"-w", " 5"}, "invalid argument \" 5\" for \"-w, --workers\" flag: parsing \" 5\": invalid syntax"},
      {{"-tmany"}, "invalid argument \"many\" for \"-t, --retries\" flag: parsing \"many\": invalid syntax"},
      {{"--stall", "1.5"}, "invalid argument \"1.5\" for \"-s, --stall\" flag: parsing \"1.5\": invalid syntax"},
      {{"-w", "5 "}, "invalid argument \"5 \" for \"-w, --workers\" flag: parsing \"5 \": invalid syntax"},
      {{"-w", "08"}, "invalid argument \"08\" for \"-w, --workers\" flag: parsing \"08\": invalid syntax"},
      {{"-w", "0x"}, "invalid argument \"0x\" for \"-w, --workers\" flag: parsing \"0x\": invalid syntax"},
      {{"-w", "0b2"}, "invalid argument \"0b2\" for \"-w, --workers\" flag: parsing \"0b2\": invalid syntax"},
      {{"-w", "0xg"}, "invalid argument \"0xg\" for \"-w, --workers\" flag: parsing \"0xg\": invalid syntax"},
      {{"-w", "+-1"}, "invalid argument \"+-1\" for \"-w, --workers\" flag: parsing \"+-1\": invalid syntax"},
      {{"-w", "-"}, "invalid argument \"-\" for \"-w, --workers\" flag: parsing \"-\": invalid syntax"},
      {{"-w", "1.5"}, "invalid argument \"1.5\" for \"-w, --workers\" flag: parsing \"1.5\": invalid syntax"},
      {{"-w", "2147483648"}, "invalid argument \"2147483648\" for \"-w, --workers\" flag: parsing \"2147483648\": value out of range"},
      {{"-w", "-2147483649"}, "invalid argument \"-2147483649\" for \"-w, --workers\" flag: parsing \"-2147483649\": value out of range"},
      {{"-w", "0x80000000"}, "invalid argument \"0x80000000\" for \"-w, --workers\" flag: parsing \"0x80000000\": value out of range"},
      {{"-p", "99999999999999999999999"}, "invalid argument \"99999999999999999999999\" for \"-p, --waitforpid\" flag: parsing \"99999999999999999999999\": value out of range"},
      {{"--dry-run=yes"}, "invalid argument \"yes\" for \"-d, --dry-run\" flag: parsing \"yes\": invalid syntax"},
      {{"-d=on"}, "invalid argument \"on\" for \"-d, --dry-run\" flag: parsing \"on\": invalid syntax"},
      {{"--logging="}, "invalid argument \"\" for \"-l, --logging\" flag: parsing \"\": invalid syntax"},
      {{"--interactive=TRue"}, "invalid argument \"TRue\" for \"-i, --interactive\" flag: parsing \"TRue\": invalid syntax"},
      // Values are quoted with escapes, invalid UTF-8 as \x bytes.
      {{"--workers=a\"b\\c\n"}, "invalid argument \"a\\\"b\\\\c\\n\" for \"-w, --workers\" flag: parsing \"a\\\"b\\\\c\\n\": invalid syntax"},
      {{"-w\xff\xc3\xa9"}, "invalid argument \"\\xff\xc3\xa9\" for \"-w, --workers\" flag: parsing \"\\xff\xc3\xa9\": invalid syntax"},
      // The first error stops parsing.
      {{"--nope", "-h"}, "unknown flag: --nope"},
      {{"-w", "x", "--nope"}, "invalid argument \"x\" for \"-w, --workers\" flag: parsing \"x\": invalid syntax"},
      {{"bld", "-c", "shw", "-y"}, "unknown shorthand flag: 'y' in -y"},
      // Switches that know whether they were given parse like the others.
      {{"--progress=maybe"}, "invalid argument \"maybe\" for \"-P, --progress\" flag: parsing \"maybe\": invalid syntax"},
      // Key patterns are checked when given.
      {{"-x", "*.pdb|[abc"}, "invalid argument \"*.pdb|[abc\" for \"-x, --exclude\" flag: \"[\" without \"]\" in pattern \"[abc\""},
      {{"--exclude=a||b"}, "invalid argument \"a||b\" for \"-x, --exclude\" flag: empty pattern"},
  };
  for (const RejectedCase& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    const Outcome outcome = Parse(c.args);
    EXPECT_EQ(outcome.status, kUsageExitStatus);
    EXPECT_EQ(outcome.out, c.line + "\n");
    EXPECT_EQ(outcome.err, c.line + "\nUsage of ./tallyforge:\n" + Listing());
  }
}

// Key options read their file the moment they are set: a file that holds
// no usable key is an invalid argument, a good one is loaded.
TEST(ParseOptions, KeyFilesAreReadWhenSet) {
  testing::TempDir dir;
  const testing::KeyPair keys = testing::MakeKeyPair(dir, "k");
  testing::WriteFile(dir / "text.pem", "no key here");
  const std::string missing = dir / "missing.pem";
  const std::string text = dir / "text.pem";
  struct Case {
    std::vector<std::string> args;
    ListKey::Kind kind;
    std::string path;
    std::string flag;
  };
  const std::vector<Case> rejected = {
      {{"-v", missing}, ListKey::Kind::kPublic, missing, "-v, --verifykey"},
      {{"--verifykey=" + text}, ListKey::Kind::kPublic, text, "-v, --verifykey"},
      {{"-v", keys.private_pem}, ListKey::Kind::kPublic, keys.private_pem, "-v, --verifykey"},
      {{"-k" + missing}, ListKey::Kind::kPrivate, missing, "-k, --signkey"},
      {{"--signkey", keys.public_pem}, ListKey::Kind::kPrivate, keys.public_pem, "-k, --signkey"},
  };
  for (const Case& c : rejected) {
    const std::vector<std::string_view> args(c.args.begin(), c.args.end());
    SCOPED_TRACE(Joined(args));
    const auto reason = ListKey::Load(c.kind, c.path);
    ASSERT_FALSE(reason.has_value());
    const std::string line = "invalid argument " + QuoteText(c.path) + " for " +
                             QuoteText(c.flag) + " flag: " + reason.error().message;
    const Outcome outcome = Parse(args);
    EXPECT_EQ(outcome.status, kUsageExitStatus);
    EXPECT_EQ(outcome.out, line + "\n");
    EXPECT_EQ(outcome.err, line + "\nUsage of ./tallyforge:\n" + Listing());
  }

  const Outcome accepted = Parse({"-k", keys.private_pem, "--verifykey", keys.public_pem});
  EXPECT_EQ(accepted.status, std::nullopt) << accepted.err;
  EXPECT_EQ(accepted.settings.signkey.path(), keys.private_pem);
  EXPECT_NE(accepted.settings.signkey.key(), nullptr);
  EXPECT_EQ(accepted.settings.verifykey.path(), keys.public_pem);
  EXPECT_TRUE(accepted.settings.verifykey.Check().required);
  EXPECT_NE(accepted.settings.verifykey.Check().key, nullptr);

  const Outcome unset = Parse({"-v", keys.public_pem, "-v", ""});
  EXPECT_EQ(unset.status, std::nullopt);
  EXPECT_FALSE(unset.settings.verifykey.Check().required);
}

TEST(ParseOptions, HelpRequestsShowUsageAndEndWithStatus2) {
  const std::vector<std::vector<std::string_view>> cases = {
      {"-h"}, {"--help"}, {"--help=no"}, {"-dh"}, {"-hx"}, {"x", "-f", "y", "-h"},
      {"-h", "--nope"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(Joined(args));
    const Outcome outcome = Parse(args);
    EXPECT_EQ(outcome.status, kUsageExitStatus);
    EXPECT_EQ(outcome.out, "help requested\n");
    EXPECT_EQ(outcome.err, "Usage of ./tallyforge:\n" + Listing());
  }
}

TEST(ParseOptions, UsageNamesTheProgramAsInvoked) {
  Settings settings;
  std::ostringstream out;
  std::ostringstream err;
  const std::vector<std::string_view> args = {"-h"};
  ParseOptions(SettingsOptions(), args, "/opt/tools/tally forge", settings, out, err);
  EXPECT_TRUE(err.str().starts_with("Usage of /opt/tools/tally forge:\n")) << err.str();
}

}  // namespace
}  // namespace tf
