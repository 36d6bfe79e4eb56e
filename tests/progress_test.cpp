// The progress line as a person at a terminal sees it, and as a log or a
// CI job sees it without one: the program runs with its standard error on
// a pseudo-terminal (helpers/stderr_on_terminal), standard output apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "internal/listfile/list_file.h"
#include "test_support.h"
#include "tool_run.h"
#include "update_scene.h"

namespace tf {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::Lines;
using testing::Screen;
using testing::TempDir;

struct TerminalRun {
  int status = -1;
  std::string out;       // standard output (a pipe)
  std::string terminal;  // every byte written to the terminal
  std::chrono::steady_clock::duration took{};
};

// Runs the program with standard error on a terminal of 100 columns.
TerminalRun RunOnTerminal(const std::vector<std::string>& args, const std::string& cwd) {
  TempDir capture;
  std::vector<std::string> argv = {TALLYFORGE_HELPER_DIR "/stderr_on_terminal" TALLYFORGE_EXE_SUFFIX,
                                   capture / "terminal", "100", TALLYFORGE_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto started = std::chrono::steady_clock::now();
  ChildProcess child(argv, "", {.cwd = cwd});
  TerminalRun run;
  run.status = child.Wait(120s);
  run.took = std::chrono::steady_clock::now() - started;
  run.out = child.out();
  run.terminal = testing::ReadFile(capture / "terminal");
  return run;
}

#ifdef _WIN32
#define TF_TERMINAL_OR_SKIP() \
  GTEST_SKIP() << "no pseudo-terminal to run the program on here (a real console is needed)"
#else
#define TF_TERMINAL_OR_SKIP() (void)0
#endif

// How often a line starting with `words` was drawn in place.
size_t Draws(const std::string& bytes, const std::string& words) {
  size_t n = 0;
  for (size_t at = bytes.find("\r" + words); at != std::string::npos;
       at = bytes.find("\r" + words, at + 1)) {
    ++n;
  }
  return n;
}

// Every record (a line that starts with its local time) begins on a fresh
// line or right after the progress line was wiped: never inside it.
void ExpectRecordsStartClean(const std::string& bytes) {
  size_t records = 0;
  for (size_t at = 0; (at = bytes.find("T", at)) != std::string::npos; ++at) {
    // A record's time: "YYYY-MM-DDT" with the T at index 10 of the record.
    if (at < 10 || bytes.compare(at - 10, 2, "20") != 0 || bytes[at - 6] != '-' ||
        bytes[at - 3] != '-') {
      continue;
    }
    const size_t start = at - 10;
    ++records;
    if (start == 0 || bytes[start - 1] == '\n') continue;
    ASSERT_EQ(bytes[start - 1], '\r') << "record written into the line: " << bytes.substr(start);
    const size_t wipe = bytes.rfind('\r', start - 2);
    ASSERT_NE(wipe, std::string::npos);
    EXPECT_EQ(bytes.substr(wipe + 1, start - 1 - wipe - 1).find_first_not_of(' '),
              std::string::npos)
        << "the line is wiped before a record";
  }
  EXPECT_GT(records, 0u);
}

// A folder whose hashing takes a while: a large sparse file reads as
// zeros at the digest's own speed, without filling the disk.
void MakeSlowTree(const std::string& folder) {
  testing::WriteFile(folder + "/small.txt", "abc");
  std::filesystem::resize_file(testing::FsPath(folder + "/small.txt"), 3);
  testing::WriteFile(folder + "/big.bin", "");
  std::filesystem::resize_file(testing::FsPath(folder + "/big.bin"), int64_t{1} << 30);
}

TEST(ProgressOnTerminal, BldRedrawsOneLineAndRemovesIt) {
  TF_TERMINAL_OR_SKIP();
  TempDir dir;
  MakeSlowTree(dir / "folder");
  const TerminalRun run = RunOnTerminal({"-c", "bld", "-f", "folder", "-o", "out.nfo"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.terminal;
  EXPECT_EQ(run.out, "build checksum list with 2 entries for folder\n") << "stdout untouched";
  const size_t draws = Draws(run.terminal, "hashed ");
  EXPECT_GE(draws, 1u) << run.terminal;
  const double seconds = std::chrono::duration<double>(run.took).count();
  EXPECT_LE(draws, static_cast<size_t>(seconds * 4) + 1) << "at most 4 draws a second";
  for (const std::string& line : Screen(run.terminal)) {
    EXPECT_EQ(line.find("hashed "), std::string::npos) << "left on the screen: " << line;
  }
  EXPECT_EQ(run.terminal.find("hashed 2/2 files, 1.0 GiB"), std::string::npos)
      << "the finished count needs no drawing";
}

TEST(ProgressOnTerminal, RepCountsAgainstTheListedTotal) {
  TF_TERMINAL_OR_SKIP();
  TempDir dir;
  MakeSlowTree(dir / "folder");
  ASSERT_EQ(testing::RunTool({"-c", "bld", "-f", "folder", "-o", "list.nfo"}, dir.path()).status, 0);
  const TerminalRun run =
      RunOnTerminal({"-c", "rep", "-f", "folder", "-a", "list.nfo", "-o", "out.nfo"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.terminal;
  EXPECT_EQ(run.out, "repair done, hashed 2 files\n");
  EXPECT_NE(run.terminal.find("/2 files, "), std::string::npos) << run.terminal;
  EXPECT_NE(run.terminal.find("/1.0 GiB"), std::string::npos) << "the listed bytes as total";
  for (const std::string& line : Screen(run.terminal)) {
    EXPECT_EQ(line.find("hashed "), std::string::npos) << line;
  }
}

TEST(ProgressOnTerminal, OffWithProgressFalseAndWithQuiet) {
  TF_TERMINAL_OR_SKIP();
  TempDir dir;
  MakeSlowTree(dir / "folder");
  for (const std::string off : {"--progress=false", "-q", "-P=0"}) {
    const TerminalRun run =
        RunOnTerminal({"-c", "bld", "-f", "folder", "-o", "out.nfo", off}, dir.path());
    ASSERT_EQ(run.status, 0) << off;
    EXPECT_EQ(run.terminal.find('\r'), std::string::npos) << off << ": " << run.terminal;
  }
}

TEST(ProgressOnPipe, OnlyWhenAskedForAndAsPlainLines) {
  TempDir dir;
  MakeSlowTree(dir / "folder");
  const auto without = testing::RunTool({"-c", "bld", "-f", "folder", "-o", "out.nfo"}, dir.path());
  EXPECT_EQ(without.err.find("hashed "), std::string::npos) << "not a terminal, not asked for";
  EXPECT_EQ(without.err.find('\r'), std::string::npos);
}

// An update that takes a few seconds: one file dribbles in, another fails
// transiently, so a Warn record (the retry) arrives while the line shows.
class ProgressUpdateTest : public ::testing::Test {
 protected:
  ProgressUpdateTest() {
    scene_.Publish({{"slow.bin", std::string(40000, 's')}, {"flaky.txt", "flaky"},
                    {"quick.txt", "quick"}});
    scene_.PrepareLocal({{"gone1.txt", "1"}, {"gone2.txt", "2"}});
    scene_.Serve("slow.bin", {200, std::string(40000, 's'), 1000, std::chrono::milliseconds(seconds_ms_ / 40)});
    scene_.Serve("flaky.txt", {503, "busy"});
  }
  std::vector<std::string> Args(std::vector<std::string> extra) const {
    const Settings s = scene_.BaseSettings();
    std::vector<std::string> args = {"-c", "upd", "-f", s.folder, "-a", s.filea, "-b", s.fileb,
                                     "-u", s.baseurl, "-t", "1"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  int seconds_ms_ = 2000;
  testing::UpdateScene scene_;
};

TEST_F(ProgressUpdateTest, OnTerminalRedrawsAndIsWipedBeforeEveryRecord) {
  TF_TERMINAL_OR_SKIP();
  const TerminalRun run = RunOnTerminal(Args({}), scene_.folder);
  EXPECT_EQ(run.status, 1) << "flaky.txt failed: " << run.terminal;
  EXPECT_GE(Draws(run.terminal, "received "), 2u) << run.terminal;
  EXPECT_NE(run.terminal.find("/3 files, "), std::string::npos) << run.terminal;
  EXPECT_NE(run.terminal.find(" left"), std::string::npos) << "time left once a rate is known";
  EXPECT_NE(run.terminal.find("retrying download"), std::string::npos);
  ExpectRecordsStartClean(run.terminal);
  for (const std::string& line : Screen(run.terminal)) {
    EXPECT_EQ(line.find("received "), std::string::npos) << "left on the screen: " << line;
  }
  // Standard output holds the summary lines alone, each whole.
  EXPECT_EQ(run.out.find('\r'), std::string::npos);
  EXPECT_TRUE(run.out.starts_with("Changed/New Files: 3 , Files Gone: 2 ,")) << run.out;
  EXPECT_NE(run.out.find("\npersisting hashlist to "), std::string::npos) << run.out;
}

TEST_F(ProgressUpdateTest, AskedForOnAPipeWritesAPlainLineEvery5Seconds) {
  seconds_ms_ = 6500;
  scene_.Serve("slow.bin", {200, std::string(40000, 's'), 1000, std::chrono::milliseconds(6500 / 40)});
  const auto run = testing::RunTool(Args({"-P"}), scene_.folder);
  EXPECT_EQ(run.status, 1);
  std::vector<std::string> progress;
  for (const std::string& line : Lines(run.err)) {
    if (line.starts_with("received ")) progress.push_back(line);
  }
  ASSERT_GE(progress.size(), 1u) << run.err;
  EXPECT_LE(progress.size(), 2u) << run.err;
  EXPECT_NE(progress[0].find("/3 files, "), std::string::npos) << progress[0];
  EXPECT_EQ(run.err.find('\r'), std::string::npos) << "nothing drawn in place";

  const auto plain = testing::RunTool(Args({}), scene_.folder);
  EXPECT_EQ(plain.err.find("received "), std::string::npos) << "only when asked for";
}

}  // namespace
}  // namespace tf
