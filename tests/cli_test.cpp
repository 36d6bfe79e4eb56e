// The program from the outside: argument vectors in, streams and exit
// status out.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "internal/listfile/list_file.h"
#include "options.h"
#include "settings_table.h"
#include "test_support.h"
#include "tool_run.h"

namespace tf {
namespace {

using testing::SortedLines;

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::NativePath;
using testing::RunTool;
using testing::TempDir;
using testing::ToolRun;

// Built from the live option table, so adding an option needs no change here; help_test.cpp pins
// the exact bytes.
std::string Listing() { return FormatOptionListing(SettingsOptions(), Settings{}); }

// Follows kVersion, whereas the greeting expected in the interactive test below spells its version
// out and must be changed by hand.
std::string Banner() {
  std::ostringstream out;
  out << "Tallyforge V" << kVersion << '\n';
  return out.str();
}

TEST(Cli, NoArgumentsShowsTheHelpAndRunsNothing) {
  TempDir cwd;
  const ToolRun run = RunTool({}, cwd.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.out.starts_with(Banner())) << run.out;
  // One newline ends the banner and one the credit line, so nothing else can have reached standard
  // output.
  EXPECT_EQ(std::ranges::count(run.out, '\n'), 2) << "banner and credit line";
  EXPECT_EQ(run.err, Listing());
  // The default command is bld and the default output file is checksums.nfo, so a build started by
  // mistake would leave that file in the working directory.
  EXPECT_FALSE(testing::Exists(cwd / "checksums.nfo")) << "bld must not run";
}

TEST(Cli, HelpOptionEndsWithStatus2) {
  const ToolRun run = RunTool({"-h"});
  // Asking for help differs from giving no arguments: status 2 instead of 0, a "Usage of" heading
  // before the listing, and no banner.
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "help requested\n");
  EXPECT_EQ(run.err, "Usage of " TALLYFORGE_BINARY ":\n" + Listing());
}

TEST(Cli, BadWorkersValueIsRejectedBeforeAnythingRuns) {
  const std::string line =
      "invalid argument \"many\" for \"-w, --workers\" flag: parsing \"many\": invalid syntax";
  // The command is otherwise complete. Had noob run, it would have tried to load x; the exact text
  // on both streams shows that parsing stopped first.
  const ToolRun run = RunTool({"-c", "noob", "-a", "x", "--workers", "many"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, line + "\n");
  EXPECT_EQ(run.err, line + "\nUsage of " TALLYFORGE_BINARY ":\n" + Listing());
}

TEST(Cli, UnknownCommandIsCaseSensitive) {
  // Names are matched exactly: a change of case or one trailing space already makes a command
  // unknown.
  for (const std::string command : {"BLD", "shw ", "", "help"}) {
    const ToolRun run = RunTool({"-c", command});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "try a command i understand..\n\n" + Listing()) << command;
    EXPECT_TRUE(run.out.starts_with(Banner())) << command;
  }
}

TEST(Cli, ShwNeedsFolderAndFilea) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-c", "shw", "-a", "list.nfo"}, {"-c", "shw", "-f", "/data"}, {"-c", "shw"}}) {
    const ToolRun run = RunTool(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "please set input folder and infilea\n" + Listing());
    EXPECT_TRUE(run.out.starts_with(Banner())) << run.out;
  }
}

TEST(Cli, ShwReportsAListThatFailsToLoadOnStandardOutput) {
  TempDir dir;
  testing::WriteFile(dir / "broken.nfo", "this is no list file");
  // Three ways to fail: a file that is absent, one that doesn't parse, and a directory.
  for (const std::string& list : {dir / "missing.nfo", dir / "broken.nfo", dir.path()}) {
    const ToolRun run = RunTool({"-c", "shw", "-f", dir.path(), "-a", list});
    EXPECT_EQ(run.status, 1);
    // Loading the same path here yields the expected message, so the test doesn't repeat the
    // library's wording. The path must be the identical string, since a message may quote it.
    const Result<FileList> expected = LoadList(list);
    ASSERT_FALSE(expected.has_value()) << list;
    EXPECT_EQ(run.out, "failed to load checksum file " + expected.error().message + "\n");
  }
}

// A list with an ordinary key, one in a subfolder, one with a space, one
// that climbs out of the folder and odd sizes.
FileList SampleList() {
  // 5000000000 doesn't fit in 32 bits, so a size narrowed on its way through the list file would
  // show up in noob's output.
  return {
      {"a.txt", {"0cc175b9c0f1b6a831c399e269772661", 1}},
      {"sub/b.bin", {"92eb5ffee6ae2fec3ad71c777531578f", 5000000000}},
      {"dir with space/c", {"", 0}},
      {"../escape", {"4a8a08f09d37b73795649038408b5f33", 7}},
  };
}

TEST(Cli, ShwListsKeyHashAndOsPathLeavingOutKeysOutsideTheFolder) {
  TempDir dir;
  ASSERT_TRUE(SaveList(SampleList(), dir / "list.nfo"));
  const ToolRun run = RunTool({"-c", "shw", "-f", "/data/managed", "-a", dir / "list.nfo"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  // Lines are sorted because the order of output is not promised. "../escape" would resolve to
  // /data/escape, outside the folder, so it is left out without a message or a failing status.
  EXPECT_EQ(SortedLines(run.out),
            (std::vector<std::string>{
                "a.txt -> 0cc175b9c0f1b6a831c399e269772661 -> " + NativePath("/data/managed/a.txt"),
                "dir with space/c ->  -> " + NativePath("/data/managed/dir with space/c"),
                "sub/b.bin -> 92eb5ffee6ae2fec3ad71c777531578f -> " +
                    NativePath("/data/managed/sub/b.bin"),
            }));
  EXPECT_TRUE(run.out.ends_with("\n"));
}

TEST(Cli, NoobListsKeyHashAndSize) {
  TempDir dir;
  ASSERT_TRUE(SaveList(SampleList(), dir / "list.nfo"));
  const ToolRun run = RunTool({"-c", "noob", "-a", dir / "list.nfo"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  // noob prints the stored key and joins no folder to it, so "../escape" is listed here although
  // shw drops it.
  EXPECT_EQ(SortedLines(run.out), (std::vector<std::string>{
                                      "../escape - 4a8a08f09d37b73795649038408b5f33 - 7",
                                      "a.txt - 0cc175b9c0f1b6a831c399e269772661 - 1",
                                      "dir with space/c -  - 0",
                                      "sub/b.bin - 92eb5ffee6ae2fec3ad71c777531578f - 5000000000",
                                  }));
}

TEST(Cli, NoobWithoutFileaWritesNothing) {
  const ToolRun run = RunTool({"-c", "noob", "-f", "/data"});
  // The status is the only sign of the error, as both streams stay empty; -f doesn't make up for
  // the missing -a.
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
}

TEST(Cli, NoobLogsAListThatFailsToLoad) {
  TempDir dir;
  const ToolRun run = RunTool({"-c", "noob", "-a", dir / "missing.nfo"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  // A record is one line with tab-separated parts, ending in its fields as JSON. Only some parts
  // are looked for, which leaves whatever precedes the level open.
  const std::string first_line = run.err.substr(0, run.err.find('\n'));
  EXPECT_NE(first_line.find("\tERROR\t"), std::string::npos) << run.err;
  EXPECT_NE(first_line.find("\tfailed\t{\"error\": \""), std::string::npos) << run.err;
  EXPECT_NE(first_line.find("missing.nfo"), std::string::npos) << run.err;
}

// A program that records that it ran by creating `marker`.
std::string MarkerScript(const TempDir& dir, const std::string& marker) {
#ifdef _WIN32
  // The probe helper, copied to `marker` with ".exe" for ".ran": it writes
  // "<its own name>.ran" when started.
  const std::string program = marker.substr(0, marker.size() - 4) + ".exe";
  // Without options copy_file throws if the target exists, so use each marker for one call only.
  // The marker must end in a four-character extension such as ".ran", because that many characters
  // are cut off.
  std::filesystem::copy_file(TALLYFORGE_HELPER_DIR "/child_probe" TALLYFORGE_EXE_SUFFIX,
                             testing::FsPath(program));
  (void)dir;
  return program;
#else
  const std::string script = dir / "on-exit.sh";
  // The script is started by its own path, hence the "#!" line and the execute bit set next.
  // Single quotes keep a marker path with spaces in one piece; the path must not contain a single
  // quote itself.
  testing::WriteFile(script, "#!/bin/sh\necho started > '" + marker + "'\n");
  ::chmod(script.c_str(), 0755);
  return script;
#endif
}

// Polls every 20 ms and returns as soon as the file is there. A false result has always used up
// the whole timeout, so tests that expect no file should pass a short one.
bool AppearsWithin(const std::string& path, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (testing::Exists(path)) return true;
    std::this_thread::sleep_for(20ms);
  }
  // One last look, for a file that appeared during the final sleep.
  return testing::Exists(path);
}

TEST(Cli, RunOnExitStartsAfterTheCommandAlsoWhenItFailed) {
  TempDir dir;
  const std::string marker = dir / "on-exit.ran";
  const ToolRun run =
      RunTool({"-c", "shw", "-f", dir.path(), "-a", dir / "missing.nfo", "-r",
               MarkerScript(dir, marker)});
  EXPECT_EQ(run.status, 1);  // the command's own outcome
  EXPECT_TRUE(run.out.starts_with("failed to load checksum file ")) << run.out;
  // The tool doesn't wait for the program it starts, so the marker may appear only after the exit
  // status is known.
  EXPECT_TRUE(AppearsWithin(marker, 10s));
}

TEST(Cli, WaitForPidOfNoProcessRunsTheCommandAnyway) {
  // This is the largest signed 32-bit value, used as a pid that no process has. shw without its
  // settings then serves as a probe: its complaint proves that the command was reached.
  const ToolRun run = RunTool({"-c", "shw", "-p", "2147483647"});
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(run.err.find("please set input folder and infilea\n") != std::string::npos)
      << run.err;
}

TEST(Cli, BatchCommandWaitsForTheNamedProcess) {
  ChildProcess sleeper(testing::SleeperCommand(60));
  ChildProcess tool({TALLYFORGE_BINARY, "-c", "shw", "-p", std::to_string(sleeper.pid())});
  EXPECT_FALSE(tool.WaitForOutput("please set input folder", 500ms))
      << "the command ran while the process still lived";
  // Must come before the wait: left alone, the sleeper would hold the tool for about 60 s, longer
  // than the 30 s allowed next.
  sleeper.Kill();
  EXPECT_EQ(tool.Wait(30s), 2);
  EXPECT_NE(tool.err().find("please set input folder and infilea\n"), std::string::npos);
}

TEST(Cli, InteractiveModeNeitherWaitsNorStartsAProgram) {
  TempDir dir;
  const std::string marker = dir / "on-exit.ran";
  ChildProcess sleeper(testing::SleeperCommand(60));
  // The sleeper is still alive when the tool ends, which shows that -i makes -p ineffective;
  // "quit" on standard input ends the session with status 0.
  const ToolRun run = RunTool({"-i", "-p", std::to_string(sleeper.pid()), "-r",
                           MarkerScript(dir, marker)},
                          dir.path(), "quit\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "P.Y.X V1.2.4\n");
  EXPECT_FALSE(AppearsWithin(marker, 500ms));
}

// The first record of a logged interactive session describes standard
// input: its file mode as text and its size.
TEST(Cli, InteractiveLogsHowStandardInputLooks) {
  TempDir dir;
  // A pipe (as a launcher gives it).
  ASSERT_EQ(RunTool({"-i", "-l"}, dir.path(), "quit\n").status, 0);
  std::string log = testing::ReadFile(dir / "tallyforge.log");
  std::string first = log.substr(0, log.find('\n'));
#ifdef _WIN32  // a pipe has no permission bits there: all may read and write
  EXPECT_NE(first.find(R"("msg":"stdin stat","mode":"prw-rw-rw-","size":)"), std::string::npos)
      << log;
  // Skipping returns from the test here, so on Windows only the pipe case above is checked.
  GTEST_SKIP() << "a regular file as standard input needs a shell's redirection (POSIX only)";
#endif
  EXPECT_NE(first.find(R"("msg":"stdin stat","mode":"prw-------","size":)"), std::string::npos)
      << log;

  // A regular file.
  std::filesystem::remove(dir / "tallyforge.log");
  // The old log is removed first so that the first line read below belongs to this session. "quit"
  // and its newline make the 5 bytes expected as the size, and mode 0640 reads as -rw-r-----.
  testing::WriteFile(dir / "input", "quit\n");
  ::chmod((dir / "input").c_str(), 0640);
  // The arguments after the script become $0 and $1, which spares quoting the paths inside it.
  // exec replaces the shell, so the status waited for is the tool's own.
  ChildProcess child({"/bin/sh", "-c", "cd \"$0\" && exec \"$1\" -i -l < input", dir.path(),
                      TALLYFORGE_BINARY});
  EXPECT_EQ(child.Wait(60s), 0);
  log = testing::ReadFile(dir / "tallyforge.log");
  first = log.substr(0, log.find('\n'));
  EXPECT_TRUE(first.ends_with(R"("msg":"stdin stat","mode":"-rw-r-----","size":5})")) << log;
}

}  // namespace
}  // namespace tf

namespace tf {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::RunTool;
using testing::TempDir;
using testing::ToolRun;

TEST(Cli, VersionIsAllThatRuns) {
  TempDir dir;
  const std::string marker = dir / "on-exit.ran";
  ChildProcess sleeper(testing::SleeperCommand(60));
  const std::vector<std::vector<std::string>> lines = {
      {"-V"},
      {"--version"},
      {"-c", "bld", "-f", dir.path(), "--version"},
      // Nothing waits, starts or talks the protocol.
      {"-V", "-p", std::to_string(sleeper.pid()), "-r", MarkerScript(dir, marker)},
      {"-i", "-V"},
      {"-V", "upd"},
  };
  for (const auto& args : lines) {
    const auto started = std::chrono::steady_clock::now();
    const ToolRun run = RunTool(args, dir.path(), "quit\n");
    EXPECT_EQ(run.status, 0) << args.back();
    EXPECT_EQ(run.out, "Tallyforge V1.2.4\n") << args.back();
    EXPECT_EQ(run.err, "") << args.back();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << "waited for the process";
  }
  EXPECT_FALSE(testing::Exists(dir / "checksums.nfo"));
  EXPECT_FALSE(AppearsWithin(marker, 300ms));
}

// A command name given bare would run the default command instead (bld,
// writing a list over ./checksums.nfo): refused before anything runs.
TEST(Cli, BareCommandNameIsRefused) {
  TempDir dir;
  testing::WriteFile(dir / "checksums.nfo", "kept");
  for (const std::string name : {"bld", "cmp", "rep", "upd", "shw", "noob"}) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {name, "-f", dir.path()}, {"-f", dir.path(), name}, {"-i", name}, {"--", name}}) {
      const ToolRun run = RunTool(args, dir.path(), "quit\n");
      EXPECT_EQ(run.status, 2) << name;
      EXPECT_EQ(run.out, "") << name;
      EXPECT_EQ(run.err, "unknown argument \"" + name +
                             "\": commands are chosen with -c (did you mean -c " + name + "?)\n");
    }
  }
  EXPECT_EQ(testing::ReadFile(dir / "checksums.nfo"), "kept");
}

TEST(Cli, OtherStrayArgumentsAreStillIgnored) {
  TempDir dir;
  ASSERT_TRUE(SaveList(SampleList(), dir / "list.nfo"));
  for (const std::string stray : {"extra", "UPD", "upd2", " upd", "-"}) {
    const ToolRun run = RunTool({stray, "-c", "noob", "-a", dir / "list.nfo"});
    EXPECT_EQ(run.status, 0) << stray;
    EXPECT_EQ(SortedLines(run.out).size(), 4u) << stray;
    EXPECT_EQ(run.err, "") << stray;
  }
}

}  // namespace
}  // namespace tf
