// The interactive line protocol: in-process sessions over a pipe, and the
// real binary driven over pipes the way a launcher drives it.
#include "interactive.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "interactive_settings_commands.h"
#include "line_reader.h"
#include "option_values.h"
#include "quit_queue_testing.h"
#include "signing_keys.h"
#include "test_support.h"


namespace tf {
namespace {

using namespace std::chrono_literals;
using ::tf::testing::NativePath;
using ::tf::testing::ScopedRecordingLogger;
using ::tf::testing::StringReplyWriter;
using ::tf::testing::TempDir;

const std::string kGreeting = "P.Y.X V1.2.4\n";

// ---------------------------------------------------------------------------
// In-process sessions: runInteractive reading a pipe that holds `input`.

struct Session {
  std::string replies;
  bool quit_posted = false;
};

Session RunSession(const std::string& input, Settings& settings) {
  int ends[2];
  EXPECT_TRUE(testing::MakePipe(ends));
  // A writer thread, so input larger than the pipe can't block the test;
  // input the mode leaves unread ends in a broken pipe, not a hang.
#ifdef SIGPIPE
  ::signal(SIGPIPE, SIG_IGN);
#endif
  std::thread writer([fd = ends[1], &input] {
    for (size_t done = 0; done < input.size();) {
      const ssize_t n = ::write(fd, input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::close(fd);
  });
  StringReplyWriter replies;
  QuitQueue quit;
  runInteractive(settings, ends[0], replies, quit);
  ::close(ends[0]);
  writer.join();
  return {replies.text, HasValueForTesting(quit)};
}

Session RunSession(const std::string& input) {
  Settings settings;
  return RunSession(input, settings);
}

struct FramingCase {
  const char* name;
  std::string input;
  std::string replies;  // after the greeting
  bool quit_posted;

  // Named, not dumped byte by byte, where gtest shows the parameter.
  friend void PrintTo(const FramingCase& c, std::ostream* os) { *os << c.name; }
};

class Framing : public ::testing::TestWithParam<FramingCase> {};

TEST_P(Framing, RepliesAndQuitAsTheProtocolSays) {
  const FramingCase& c = GetParam();
  const Session session = RunSession(c.input);
  EXPECT_EQ(session.replies, kGreeting + c.replies);
  EXPECT_EQ(session.quit_posted, c.quit_posted);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Framing,
    ::testing::Values(
        FramingCase{"no_input", "", "", false},
        FramingCase{"quit", "quit\n", "", true},
        FramingCase{"quit_with_carriage_return", "quit\r\n", "", true},
        FramingCase{"quit_at_end_without_line_feed", "dryrun\nquit", "ok\n", true},
        FramingCase{"nothing_read_after_quit", "quit\ndryrun\n", "", true},
        FramingCase{"quit_upper_case", "QUIT\n", "syntax error\n", false},
        FramingCase{"quit_leading_space", " quit\n", "syntax error\n", false},
        FramingCase{"quit_with_argument", "quit now\n", "syntax error\n", false},
        FramingCase{"quit_two_carriage_returns", "quit\r\r\n", "syntax error\n", false},
        FramingCase{"empty_line", "\n", "syntax error\n", false},
        FramingCase{"upper_case_word", "DRYRUN\n", "syntax error\n", false},
        FramingCase{"leading_space", " dryrun\n", "syntax error\n", false},
        FramingCase{"tab_is_part_of_the_word", "dryrun\t\n", "syntax error\n", false},
        FramingCase{"unknown_word", "hello world\n", "syntax error\n", false},
        FramingCase{"word_with_extra_bytes", "dryruns\n", "syntax error\n", false},
        FramingCase{"dryrun_with_argument", "dryrun yes please\n", "ok\n", false},
        FramingCase{"check_argument_ignored", "check all of it\n",
                    "error, missing infileA &/ InfileB &/ folder\n", false},
        FramingCase{"line_after_unknown_still_read", "nope\ndryrun\n", "syntax error\nok\n", false},
        FramingCase{"final_line_without_line_feed", "dryrun", "ok\n", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Every word that needs an argument, standing alone: never a crash.
class WordWithoutArgument : public ::testing::TestWithParam<const char*> {};

TEST_P(WordWithoutArgument, IsASyntaxErrorAndChangesNothing) {
  Settings settings;
  const Settings before = settings;
  const Session session = RunSession(std::string(GetParam()) + "\ndryrun\n", settings);
  EXPECT_EQ(session.replies, kGreeting + "syntax error\nok\n");
  EXPECT_EQ(settings.filea, before.filea);
  EXPECT_EQ(settings.workers, before.workers);
  EXPECT_EQ(settings.outfile, before.outfile);
  EXPECT_EQ(settings.verifykey.path(), before.verifykey.path());
  EXPECT_EQ(settings.release, before.release);
}

INSTANTIATE_TEST_SUITE_P(Words, WordWithoutArgument,
                         ::testing::Values("filea", "fileb", "folder", "baseurl", "outfile",
                                           "gonefolder", "workers", "verifykey", "release", "updatefiles",
                                           "deletefiles", "selfupdate"));

TEST(InteractiveSettings, EachTextCommandSetsItsSettingAndLogsIt) {
  ScopedRecordingLogger logged;
  Settings settings;
  const Session session = RunSession(
      "filea /lists/local.nfo\n"
      "fileb https://example.invalid/checksums.nfo\n"
      "folder  my folder \n"
      "baseurl http://user:secret@127.0.0.1:8080/files\n"
      "outfile out.nfo\n"
      "gonefolder \n"
      "release stable\n",
      settings);
  EXPECT_EQ(session.replies, kGreeting + "ok\nok\nok\nok\nok\nok\nok\n");
  EXPECT_EQ(settings.filea, "/lists/local.nfo");
  EXPECT_EQ(settings.fileb, "https://example.invalid/checksums.nfo");
  EXPECT_EQ(settings.folder, " my folder ") << "the argument keeps every byte after the first space";
  EXPECT_EQ(settings.baseurl, "http://user:secret@127.0.0.1:8080/files");
  EXPECT_EQ(settings.outfile, "out.nfo");
  EXPECT_EQ(settings.gonefolder, "");
  EXPECT_EQ(settings.release, "stable");

  const std::vector<std::pair<std::string, std::string>> expected = {
      {"set filea", "/lists/local.nfo"},
      {"set fileb", "https://example.invalid/checksums.nfo"},
      {"set folder", " my folder "},
      {"set baseurl", "http://xxxxx@127.0.0.1:8080/files"},  // password never logged
      {"set outfile", "out.nfo"},
      {"set gonefolder", ""},
      {"set release", "stable"},
  };
  const auto records = logged->Records();
  ASSERT_EQ(records.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(records[i].level, log::Level::kInfo);
    EXPECT_EQ(records[i].message, expected[i].first);
    EXPECT_EQ(records[i].Field("to"), expected[i].second);
  }
}

TEST(InteractiveSettings, TogglesInvertAndTwoInARowRestore) {
  ScopedRecordingLogger logged;
  Settings settings;
  settings.ignoreunkown = true;  // as if given on the command line
  const Session session =
      RunSession("dryrun\nignoreunkown\ndryrun anything\nrecheck\n", settings);
  EXPECT_EQ(session.replies, kGreeting + "ok\nok\nok\nok\n");
  EXPECT_FALSE(settings.dry_run);
  EXPECT_FALSE(settings.ignoreunkown);
  EXPECT_TRUE(settings.recheck);
  ASSERT_EQ(logged->Count("set recheck"), 1u);
  EXPECT_EQ(logged->WithMessage("set recheck")[0].Field("to"), "true");
  const auto dryrun = logged->WithMessage("set dryrun");
  ASSERT_EQ(dryrun.size(), 2u);
  EXPECT_EQ(dryrun[0].Field("to"), "true");
  EXPECT_EQ(dryrun[1].Field("to"), "false");
  ASSERT_EQ(logged->Count("set ignoreunkown"), 1u);
  EXPECT_EQ(logged->WithMessage("set ignoreunkown")[0].Field("to"), "false");
}

// The key is read when set: a bad one is an Error, yet checking stays on
// (unusable) until a good key or "" comes.
TEST(InteractiveSettings, VerifykeyReadsTheKeyWhenSet) {
  ScopedRecordingLogger logged;
  TempDir dir;
  const testing::KeyPair keys = testing::MakeKeyPair(dir, "k");
  Settings settings;
  const Session session = RunSession("verifykey " + (dir / "missing.pem") + "\n", settings);
  EXPECT_EQ(session.replies, kGreeting + "ok\n");
  EXPECT_TRUE(settings.verifykey.Check().required);
  EXPECT_EQ(settings.verifykey.Check().key, nullptr);

  RunSession("verifykey " + keys.public_pem + "\n", settings);
  EXPECT_NE(settings.verifykey.Check().key, nullptr);
  RunSession("verifykey \n", settings);
  EXPECT_FALSE(settings.verifykey.Check().required);

  const auto records = logged->Records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].level, log::Level::kError);
  EXPECT_EQ(records[0].message, "failed to load verifykey");
  EXPECT_EQ(records[0].Field("to"), dir / "missing.pem");
  EXPECT_TRUE(records[0].HasField("error"));
  EXPECT_EQ(records[1].message, "set verifykey");
  EXPECT_EQ(records[1].Field("to"), keys.public_pem);
  EXPECT_EQ(records[2].message, "set verifykey");
  EXPECT_EQ(records[2].Field("to"), "");
}

struct WorkersCase {
  const char* name;
  std::string argument;
  std::optional<int32_t> parsed;  // nothing: a parse error

  friend void PrintTo(const WorkersCase& c, std::ostream* os) { *os << c.name; }
};

class Workers : public ::testing::TestWithParam<WorkersCase> {};

TEST_P(Workers, ParserAcceptsSignedDecimalIn32Bits) {
  const WorkersCase& c = GetParam();
  const Result<int32_t> parsed = ParseDecimalValue(c.argument);
  ASSERT_EQ(parsed.has_value(), c.parsed.has_value()) << c.argument;
  if (c.parsed) {
    EXPECT_EQ(*parsed, *c.parsed);
  } else {
    EXPECT_NE(parsed.error().message.find(c.argument), std::string::npos)
        << "the error names the text: " << parsed.error().message;
    // The same fault gets the same code as from the option parser.
    EXPECT_EQ(parsed.error().code, ErrorCode::kInvalidArgument);
  }
}

TEST_P(Workers, CommandSetsTheValueOrTenAndAlwaysRepliesOk) {
  const WorkersCase& c = GetParam();
  ScopedRecordingLogger logged;
  Settings settings;
  settings.workers = 3;
  const Session session = RunSession("workers " + c.argument + "\n", settings);
  EXPECT_EQ(session.replies, kGreeting + "ok\n");
  const int32_t expected = c.parsed.value_or(10);
  EXPECT_EQ(settings.workers, expected);
  const auto records = logged->Records();
  ASSERT_EQ(records.size(), c.parsed ? 1u : 2u);
  if (!c.parsed) {
    EXPECT_EQ(records[0].level, log::Level::kError);
    EXPECT_EQ(records[0].message, "failed to parse no of workers, using 10");
    EXPECT_TRUE(records[0].HasField("error"));
  }
  EXPECT_EQ(records.back().message, "set workers");
  EXPECT_EQ(records.back().Field("to"), std::to_string(expected));
}

// retries and stall parse like workers, each falling back to its own
// default.
TEST(InteractiveSettings, RetriesAndStallParseLikeWorkers) {
  const struct {
    std::string line;
    int32_t Settings::*setting;
    int32_t value;
    const char* parse_error;  // nullptr: it parsed
    const char* set_message;
  } cases[] = {
      {"retries 5", &Settings::retries, 5, nullptr, "set retries"},
      {"retries 0", &Settings::retries, 0, nullptr, "set retries"},
      {"retries -2", &Settings::retries, -2, nullptr, "set retries"},
      {"retries x", &Settings::retries, 3, "failed to parse no of retries, using 3", "set retries"},
      {"stall 2", &Settings::stall, 2, nullptr, "set stall"},
      {"stall 0", &Settings::stall, 0, nullptr, "set stall"},
      {"stall  1", &Settings::stall, 60, "failed to parse no of stall, using 60", "set stall"},
      {"stall 99999999999", &Settings::stall, 60, "failed to parse no of stall, using 60",
       "set stall"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ScopedRecordingLogger logged;
    Settings settings;
    settings.retries = 7;
    settings.stall = 7;
    const Session session = RunSession(c.line + "\n", settings);
    EXPECT_EQ(session.replies, kGreeting + "ok\n");
    EXPECT_EQ(settings.*c.setting, c.value);
    const auto records = logged->Records();
    ASSERT_EQ(records.size(), c.parse_error ? 2u : 1u);
    if (c.parse_error) {
      EXPECT_EQ(records[0].level, log::Level::kError);
      EXPECT_EQ(records[0].message, c.parse_error);
      EXPECT_TRUE(records[0].HasField("error"));
    }
    EXPECT_EQ(records.back().message, c.set_message);
    EXPECT_EQ(records.back().Field("to"), std::to_string(c.value));
  }
  // Without an argument they are no command.
  Settings settings;
  EXPECT_EQ(RunSession("retries\nstall\n", settings).replies,
            kGreeting + "syntax error\nsyntax error\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Workers,
    ::testing::Values(WorkersCase{"five", "5", 5},
                      WorkersCase{"zero", "0", 0},
                      WorkersCase{"negative", "-3", -3},
                      WorkersCase{"plus_sign", "+7", 7},
                      WorkersCase{"leading_zeros", "007", 7},
                      WorkersCase{"largest", "2147483647", 2147483647},
                      WorkersCase{"smallest", "-2147483648", std::numeric_limits<int32_t>::min()},
                      WorkersCase{"one_beyond_largest", "2147483648", std::nullopt},
                      WorkersCase{"one_beyond_smallest", "-2147483649", std::nullopt},
                      WorkersCase{"far_beyond", "99999999999999999999999", std::nullopt},
                      WorkersCase{"letters", "abc", std::nullopt},
                      WorkersCase{"empty", "", std::nullopt},
                      WorkersCase{"sign_only", "-", std::nullopt},
                      WorkersCase{"leading_space", " 5", std::nullopt},
                      WorkersCase{"trailing_space", "5 ", std::nullopt},
                      WorkersCase{"hex", "0x10", std::nullopt},
                      WorkersCase{"two_signs", "--5", std::nullopt},
                      WorkersCase{"decimal_point", "5.0", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InteractiveListCommandsInTheLoop, AnEndingErrorStopsReadingAndAGoingOnErrorDoesNot) {
  Settings settings;
  // checksizes without settings goes on; repair without them ends the mode.
  const Session session = RunSession("checksizes\nrepair\nfilea never-set\ndryrun\n", settings);
  EXPECT_EQ(session.replies,
            kGreeting + "error, missing infileA &/ folder\nok\nerror, missing infileA &/ folder\n");
  EXPECT_FALSE(session.quit_posted);
  EXPECT_EQ(settings.filea, "") << "no line after the ending error was run";
}

// ---------------------------------------------------------------------------
// The real binary over pipes.

/// The tool started with --interactive the way a launcher starts it: its
/// stdin and stdout on pipes, its working directory `cwd`. Reads time out,
/// so a broken build fails instead of hanging.
class Launcher {
 public:
  Launcher(const std::vector<std::string>& options, const std::string& cwd)
      : child_(Command(options), "", {.cwd = cwd, .keep_input_open = true}) {}

  bool Started() const { return child_.pid() > 0; }

  /// Writes all of `bytes`; false when the tool doesn't take them in time.
  bool Send(std::string_view bytes, std::chrono::milliseconds timeout = 30s) {
    return child_.Send(bytes, timeout);
  }

  void CloseInput() { child_.CloseInput(); }

  /// The next reply line without its line feed, or nothing when none comes
  /// within `timeout` or the output ended.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout = 20s) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (true) {
      const size_t line_feed = child_.out().find('\n', read_);
      if (line_feed != std::string::npos) {
        std::string line = child_.out().substr(read_, line_feed - read_);
        read_ = line_feed + 1;
        return line;
      }
      if (!CollectUntil(until)) return std::nullopt;
    }
  }

  /// True when not a single byte of output comes within `quiet`.
  bool StaysSilent(std::chrono::milliseconds quiet = 700ms) {
    if (child_.out().size() > read_) return false;
    CollectUntil(std::chrono::steady_clock::now() + quiet);
    return child_.out().size() == read_;
  }

  /// Everything still written until the output ends (or `timeout`).
  std::string RestOfOutput(std::chrono::milliseconds timeout = 20s) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (CollectUntil(until)) {
    }
    std::string rest = child_.out().substr(read_);
    read_ = child_.out().size();
    return rest;
  }

  void Signal(int number) { child_.Signal(number); }

  /// The wait status once the tool has ended, or nothing after `timeout`.
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout = 20s) {
    return child_.WaitForExit(timeout);
  }

  bool IsRunning() { return !child_.HasEnded(); }

  /// Resident memory of the tool in KiB, or -1 where it can't be read.
  long ResidentKiB() const { return child_.ResidentKiB(); }

 private:
  static std::vector<std::string> Command(const std::vector<std::string>& options) {
    std::vector<std::string> argv = {TALLYFORGE_BINARY};
    argv.insert(argv.end(), options.begin(), options.end());
    return argv;
  }

  /// Collects until more standard output arrives (true) or, before that,
  /// the output ends or `until` passes (false).
  bool CollectUntil(std::chrono::steady_clock::time_point until) {
    const size_t before = child_.out().size();
    while (child_.out().size() == before) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !child_.Collect(left)) return false;
    }
    return true;
  }

  testing::ChildProcess child_;
  size_t read_ = 0;  // bytes of the output handed out as lines
};

bool ExitedWithZero(std::optional<int> status) { return status && testing::ExitCode(*status) == 0; }

// What ends the termination wait from outside: SIGTERM, or on Windows,
// which has no terminate request one program can send another, Ctrl+C.
#ifdef _WIN32
constexpr int kEndTheWait = testing::kInterrupt;
#else
constexpr int kEndTheWait = testing::kTerminate;
#endif

/// The log records of tallyforge.log in `dir`, one JSON line each.
std::vector<std::string> LogLines(const TempDir& dir) {
  return testing::Lines(testing::ReadFile(dir / "tallyforge.log"));
}

/// Index of the first log line holding all `parts`, or -1.
int FindLogLine(const std::vector<std::string>& lines, std::initializer_list<std::string_view> parts,
                int from = 0) {
  for (int i = from; i < static_cast<int>(lines.size()); ++i) {
    bool all = true;
    for (std::string_view part : parts) all = all && lines[i].find(part) != std::string::npos;
    if (all) return i;
  }
  return -1;
}

/// Waits until the tool, started with --logging in `cwd`, has entered the
/// termination wait, and a little longer for it to register for signals.
bool ReachesTerminationWait(const TempDir& cwd) {
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (FindLogLine(LogLines(cwd), {R"("msg":"awating termination")"}) < 0) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  std::this_thread::sleep_for(200ms);
  return true;
}

TEST(InteractiveBinary, GreetsBeforeAnyInputAndStaysSmallWhileIdle) {
  TempDir cwd;
  Launcher tool({"--interactive"}, cwd.path());
  EXPECT_EQ(tool.ReadLine(), "P.Y.X V1.2.4");
  ASSERT_TRUE(tool.Send("dryrun\n"));
  ASSERT_EQ(tool.ReadLine(), "ok");
  // The 64 MiB line buffer exists by now, but only the pages that input
  // landed in were touched.
  const long resident = tool.ResidentKiB();
  if (resident < 0 && testing::UnderWine()) {
    GTEST_SKIP() << "wine reports no working set for another process";
  }
  EXPECT_GT(resident, 0);
  // Had the buffer been filled, the process would hold its size on top of
  // what any idle program holds. That part is not ours to bound (under
  // wine an idle exe has held from 27 to over 57 MiB, most of it wine's
  // own), so it is measured beside: a small helper, idle at the same time.
  const std::string probe = TALLYFORGE_HELPER_DIR "/child_probe" TALLYFORGE_EXE_SUFFIX;
  testing::WriteFile(cwd / "idle", "");
  testing::ChildProcess idle({probe, "hold", cwd / "idle", "60000"});
  ASSERT_TRUE(idle.WaitForOutput("holding", 60s)) << idle.err();
  const long idle_resident = idle.ResidentKiB();
  EXPECT_GT(idle_resident, 0);
  EXPECT_LT(resident, idle_resident + static_cast<long>(kLineBufferSize / 1024))
      << "resident KiB while idle, beside " << idle_resident << " KiB of an idle helper";
  EXPECT_TRUE(tool.Send("quit\n"));
  EXPECT_TRUE(ExitedWithZero(tool.WaitForExit()));
}

TEST(InteractiveBinary, ScriptedLauncherSession) {
  TempDir cwd;
  Launcher tool({"--interactive"}, cwd.path());
  ASSERT_EQ(tool.ReadLine(), "P.Y.X V1.2.4");
  // One line at a time, each reply read before the next line goes out.
  const std::vector<std::pair<std::string, std::string>> exchange = {
      {"folder " + cwd.path() + NativePath("/managed") + "\n", "ok"},
      {"filea " + cwd.path() + NativePath("/local.nfo") + "\n", "ok"},
      {"workers 4\n", "ok"},
      {"workers many\n", "ok"},
      {"dryrun\n", "ok"},
      {"ignoreunkown\n", "ok"},
      {"\n", "syntax error"},
      {"FOLDER x\n", "syntax error"},
      {" folder x\n", "syntax error"},
      {"folder\tx\n", "syntax error"},
      {"quit\r\r\n", "syntax error"},
      {"checksizes\r\n", "ok"},
  };
  for (const auto& [line, reply] : exchange) {
    ASSERT_TRUE(tool.Send(line));
    EXPECT_EQ(tool.ReadLine(), reply) << "after " << line;
  }
  ASSERT_TRUE(tool.Send("quit\n"));
  EXPECT_EQ(tool.RestOfOutput(), "") << "quit writes nothing";
  EXPECT_TRUE(ExitedWithZero(tool.WaitForExit()));
}

struct QuitCase {
  const char* name;
  std::string input;
  std::string replies;  // after the greeting

  friend void PrintTo(const QuitCase& c, std::ostream* os) { *os << c.name; }
};

class QuitVariants : public ::testing::TestWithParam<QuitCase> {};

TEST_P(QuitVariants, EndTheProcessAtOnceWithStatusZero) {
  TempDir cwd;
  Launcher tool({"--interactive", "--logging"}, cwd.path());
  ASSERT_EQ(tool.ReadLine(), "P.Y.X V1.2.4");
  ASSERT_TRUE(tool.Send(GetParam().input));
  if (GetParam().input.back() != '\n') tool.CloseInput();
  EXPECT_EQ(tool.RestOfOutput(), GetParam().replies);
  EXPECT_TRUE(ExitedWithZero(tool.WaitForExit()));

  const auto lines = LogLines(cwd);
  const int waiting = FindLogLine(lines, {R"("msg":"awating termination")"});
  const int exiting = FindLogLine(lines, {R"("msg":"exiting due to signal")"});
  EXPECT_GE(waiting, 0);
  EXPECT_GT(exiting, waiting);
  EXPECT_EQ(FindLogLine(lines, {R"("msg":"received signal")"}), -1);
}

INSTANTIATE_TEST_SUITE_P(Lines, QuitVariants,
                         ::testing::Values(QuitCase{"plain", "quit\n", ""},
                                           QuitCase{"carriage_return", "quit\r\n", ""},
                                           QuitCase{"end_of_input", "quit", ""},
                                           QuitCase{"after_a_command", "dryrun\nquit\n", "ok\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct SignalCase {
  int number;
  const char* name;

  friend void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }
};

class EndOfInputThenSignal : public ::testing::TestWithParam<SignalCase> {};

TEST_P(EndOfInputThenSignal, WaitsForTheSignalThenExitsWithZero) {
#ifdef _WIN32
  if (GetParam().number == testing::kTerminate) {
    GTEST_SKIP() << "Windows has no terminate request one program can send a console process "
                    "(the console's close, logoff and shutdown events come from the system)";
  }
#endif
  TempDir cwd;
  Launcher tool({"--interactive", "--logging"}, cwd.path());
  ASSERT_EQ(tool.ReadLine(), "P.Y.X V1.2.4");
  ASSERT_TRUE(tool.Send("dryrun\n"));
  ASSERT_EQ(tool.ReadLine(), "ok");
  tool.CloseInput();
  ASSERT_TRUE(ReachesTerminationWait(cwd));
  EXPECT_TRUE(tool.StaysSilent());
  ASSERT_TRUE(tool.IsRunning()) << "end of input alone must not end the process";

  tool.Signal(GetParam().number);
  EXPECT_TRUE(ExitedWithZero(tool.WaitForExit()));
  EXPECT_EQ(tool.RestOfOutput(), "");

  const auto lines = LogLines(cwd);
  const int waiting = FindLogLine(lines, {R"("msg":"awating termination")"});
  const int received = FindLogLine(
      lines, {R"("msg":"received signal")", std::string(R"("signal":")") + GetParam().name + "\""});
  const int exiting = FindLogLine(lines, {R"("msg":"exiting due to signal")"});
  EXPECT_GE(waiting, 0);
  EXPECT_GT(received, waiting);
  EXPECT_GT(exiting, received);
}

INSTANTIATE_TEST_SUITE_P(Signals, EndOfInputThenSignal,
                         ::testing::Values(SignalCase{testing::kTerminate, "terminated"},
                                           SignalCase{testing::kInterrupt, "interrupt"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(InteractiveBinary, SignalBeforeTheWaitKeepsItsDefaultEffect) {
  TempDir cwd;
  Launcher tool({"--interactive", "--logging"}, cwd.path());
  ASSERT_EQ(tool.ReadLine(), "P.Y.X V1.2.4");
  tool.Signal(kEndTheWait);  // while the loop still reads
  const std::optional<int> status = tool.WaitForExit();
  ASSERT_TRUE(status.has_value());
  if (testing::UnderWine()) {
    std::printf(
        "wine ends a process by Ctrl+C with exit code 0 (Windows: STATUS_CONTROL_C_EXIT); "
        "the exit code is not checked\n");
  } else {
    EXPECT_EQ(testing::ExitCode(*status), std::nullopt) << "it ended by itself";
  }
  EXPECT_EQ(FindLogLine(LogLines(cwd), {R"("msg":"received signal")"}), -1);
}

TEST(InteractiveBinary, LongestLineIsReadWholeAndOneByteMoreEndsTheMode) {
  TempDir cwd;
  Launcher tool({"--interactive", "--logging"}, cwd.path());
  ASSERT_EQ(tool.ReadLine(), "P.Y.X V1.2.4");

  // 67,108,863 bytes before the line feed: one command, one reply. Had the
  // line been cut anywhere, the rest would have answered "syntax error".
  std::string longest = "dryrun ";
  longest.resize(kLineBufferSize - 1, 'x');
  ASSERT_TRUE(tool.Send(longest + "\n"));
  EXPECT_EQ(tool.ReadLine(), "ok");
  ASSERT_TRUE(tool.Send("dryrun\n"));
  EXPECT_EQ(tool.ReadLine(), "ok");

  // 67,108,864 bytes: the mode ends without a word; later lines go unread.
  std::string too_long = "dryrun ";
  too_long.resize(kLineBufferSize, 'x');
  ASSERT_TRUE(tool.Send(too_long + "\ndryrun\n"));
  ASSERT_TRUE(ReachesTerminationWait(cwd));
  EXPECT_TRUE(tool.StaysSilent());
  EXPECT_TRUE(tool.IsRunning());
  tool.Signal(kEndTheWait);
  EXPECT_TRUE(ExitedWithZero(tool.WaitForExit()));
  EXPECT_EQ(tool.RestOfOutput(), "");
}

TEST(InteractiveBinary, RepairWithoutSettingsEndsTheModeAndLaterLinesGetNoReply) {
  TempDir cwd;
  Launcher tool({"--interactive", "--logging"}, cwd.path());
  ASSERT_EQ(tool.ReadLine(), "P.Y.X V1.2.4");
  ASSERT_TRUE(tool.Send("repair\n"));
  EXPECT_EQ(tool.ReadLine(), "error, missing infileA &/ folder");
  ASSERT_TRUE(tool.Send("dryrun\nquit\n"));
  ASSERT_TRUE(ReachesTerminationWait(cwd));
  EXPECT_TRUE(tool.StaysSilent());
  EXPECT_TRUE(tool.IsRunning()) << "quit was not read either: the wait goes on";
  tool.Signal(testing::kInterrupt);
  EXPECT_TRUE(ExitedWithZero(tool.WaitForExit()));
}

TEST(InteractiveBinary, UnloadableLocalListEndsTheMode) {
  TempDir cwd;
  // A directory where the list file should be: it can't be loaded, nor
  // removed (it isn't empty), whoever runs the test.
  testing::WriteFile(cwd / "local.nfo/keep", "x");
  testing::WriteFile(cwd / "managed/a.txt", "a");
  Launcher tool({"--interactive", "--logging"}, cwd.path());
  ASSERT_EQ(tool.ReadLine(), "P.Y.X V1.2.4");
  ASSERT_TRUE(tool.Send("filea " + cwd.path() + NativePath("/local.nfo") + "\nfolder " +
                        cwd.path() + NativePath("/managed") + "\n"));
  EXPECT_EQ(tool.ReadLine(), "ok");
  EXPECT_EQ(tool.ReadLine(), "ok");
  ASSERT_TRUE(tool.Send("checkmissing\n"));
  EXPECT_EQ(tool.ReadLine(), "error, failed to load filea");
  ASSERT_TRUE(tool.Send("dryrun\n"));
  ASSERT_TRUE(ReachesTerminationWait(cwd));
  EXPECT_TRUE(tool.StaysSilent());
  tool.Signal(kEndTheWait);
  EXPECT_TRUE(ExitedWithZero(tool.WaitForExit()));
}

}  // namespace
}  // namespace tf
