#include "internal/apply/self_replace.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <utility>

#include "child_process.h"
#include "internal/apply/own_executable.h"
#include "internal/apply/own_executable_testing.h"
#include "test_support.h"

namespace tf {
namespace {

namespace fs = std::filesystem;
using testing::Exists;
using testing::ReadFile;
using testing::ScopedRecordingLogger;
using testing::TempDir;
using testing::WriteFile;

const std::string kHelper = TALLYFORGE_HELPER_DIR "/self_replacer" TALLYFORGE_EXE_SUFFIX;

// The program's file name in the tests' folder.
const std::string kName = "tf" TALLYFORGE_EXE_SUFFIX;

// The replaced program's permission bits carry over to its successor
// (Windows has none to keep).
void ExpectKeptMode(const std::string& path) {
#ifdef _WIN32
  (void)path;
#else
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  EXPECT_EQ(st.st_mode & 07777, 0750u) << path;
#endif
}

// Output lines of a program run with `args`.
std::vector<std::string> RunLines(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  testing::ChildProcess child(argv);
  EXPECT_EQ(child.Wait(std::chrono::seconds(60)), 0) << program << "\n" << child.out() << child.err();
  return testing::Lines(child.out());
}

std::string LastLine(const std::vector<std::string>& lines) {
  return lines.empty() ? "<no output>" : lines.back();
}

// A copy of the helper program in a temp dir, marked so the tests can tell
// which binary sits where, that replaces itself when run.
class SelfReplaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    helper_bytes_ = ReadFile(kHelper);
    ASSERT_FALSE(helper_bytes_.empty()) << kHelper;
    WriteFile(exe_, Marked("A"));
    fs::permissions(exe_, fs::perms(0750));
  }

  std::string Marked(const std::string& marker) const { return helper_bytes_ + "#marker:" + marker; }

  // A downloaded replacement: not executable, as a fresh download is.
  std::string WriteNew(const std::string& name, const std::string& marker) const {
    const std::string path = dir_ / name;
    WriteFile(path, Marked(marker));
    fs::permissions(path, fs::perms(0644));
    return path;
  }

  std::vector<std::string> Replace(const std::string& new_path) const {
    return RunLines(exe_, {"replace", new_path});
  }
  /// Several replacements by one running program.
  std::vector<std::string> ReplaceInOneRun(const std::vector<std::string>& new_paths) const {
    std::vector<std::string> args = {"replace"};
    args.insert(args.end(), new_paths.begin(), new_paths.end());
    return RunLines(exe_, args);
  }

  TempDir dir_;
  const std::string exe_ = dir_ / kName;
  const std::string backup_ = exe_ + ".old";
  std::string helper_bytes_;
};

TEST_F(SelfReplaceTest, SuccessInstallsTheNewFileAndKeepsTheOldAsBackup) {
  const std::string new_path = WriteNew("tf.new", "B");
  const std::vector<std::string> expected = {
      "I got own filename path=" + exe_,
      "I moved current binary to=" + backup_,
      "I update done",
      "result: ok",
  };
  EXPECT_EQ(Replace(new_path), expected);
  EXPECT_EQ(ReadFile(exe_), Marked("B"));
  EXPECT_EQ(ReadFile(backup_), Marked("A"));
  EXPECT_FALSE(Exists(new_path));
  ExpectKeptMode(exe_);
  // The installed program starts.
  EXPECT_EQ(RunLines(exe_, {"marker"}), std::vector<std::string>{"B"});
}

TEST_F(SelfReplaceTest, MissingNewFileRestoresTheBackupAndIsNoError) {
  const std::string new_path = dir_ / "nothing.new";
  const std::vector<std::string> lines = Replace(new_path);
  ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "I got own filename path=" + exe_);
  EXPECT_EQ(lines[1], "I moved current binary to=" + backup_);
  // error, from and to, in this order.
  EXPECT_TRUE(lines[2].starts_with("E failed to move new binary into position, restoring backup error="))
      << lines[2];
  EXPECT_TRUE(lines[2].ends_with(" from=" + new_path + " to=" + exe_)) << lines[2];
  EXPECT_EQ(lines[3], "result: ok");
  EXPECT_EQ(ReadFile(exe_), Marked("A"));
  ExpectKeptMode(exe_);
  EXPECT_FALSE(Exists(backup_));
}

TEST_F(SelfReplaceTest, EarlierBackupIsRemovedFirst) {
  // An empty directory could not be replaced by the rename itself.
  fs::create_directory(backup_);
  const std::string new_path = WriteNew("tf.new", "B");
  EXPECT_EQ(LastLine(Replace(new_path)), "result: ok");
  EXPECT_EQ(ReadFile(exe_), Marked("B"));
  EXPECT_EQ(ReadFile(backup_), Marked("A"));
}

TEST_F(SelfReplaceTest, BackupThatCannotBeFreedLeavesTheProgramInPlace) {
  WriteFile(backup_ + "/kept", "kept");
  const std::string new_path = WriteNew("tf.new", "B");
  const std::vector<std::string> lines = Replace(new_path);
  ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
  EXPECT_TRUE(lines[1].starts_with("E failed to move current binary to backup error=")) << lines[1];
  EXPECT_TRUE(lines[2].starts_with("result: error ")) << lines[2];
  EXPECT_EQ(ReadFile(exe_), Marked("A"));
  EXPECT_EQ(ReadFile(new_path), Marked("B"));
  EXPECT_EQ(ReadFile(backup_ + "/kept"), "kept");
}

TEST_F(SelfReplaceTest, TwoReplacementsInARow) {
  EXPECT_EQ(LastLine(Replace(WriteNew("first.new", "B"))), "result: ok");
  // The program that runs now is the one the first call installed.
  EXPECT_EQ(LastLine(Replace(WriteNew("second.new", "C"))), "result: ok");
  EXPECT_EQ(ReadFile(exe_), Marked("C"));
  EXPECT_EQ(ReadFile(backup_), Marked("B"));
  EXPECT_EQ(RunLines(exe_, {"marker"}), std::vector<std::string>{"C"});
}

TEST_F(SelfReplaceTest, TwoReplacementsByOneRunningProgram) {
  // The running program's path is the one it started from, also after its
  // file was moved to the backup.
  const std::vector<std::string> lines =
      ReplaceInOneRun({WriteNew("first.new", "B"), WriteNew("second.new", "C")});
#ifdef _WIN32
  // Windows can't remove a running program's file: after the first
  // replacement that is the backup, so the second fails before anything
  // moves and the first one's program stays in place.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "result: ok"), 1)
      << ::testing::PrintToString(lines);
  EXPECT_TRUE(lines.back().starts_with("result: error ")) << lines.back();
  EXPECT_EQ(ReadFile(exe_), Marked("B"));
  EXPECT_EQ(ReadFile(backup_), Marked("A"));
  EXPECT_EQ(ReadFile(dir_ / "second.new"), Marked("C"));
  return;
#endif
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "result: ok"), 2) << ::testing::PrintToString(lines);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "I got own filename path=" + exe_), 2);
  EXPECT_EQ(ReadFile(exe_), Marked("C"));
  EXPECT_EQ(ReadFile(backup_), Marked("B"));
}

// The program itself or its backup offered as the new file: refused before
// anything moves, whatever spelling names it.
TEST_F(SelfReplaceTest, ProgramOrBackupAsTheNewFileIsRefused) {
  WriteFile(backup_, Marked("OLD"));
  const std::string renamed_dir = dir_ / "sub";
  fs::create_directory(renamed_dir);
  for (const std::string& new_path :
       {exe_, backup_, renamed_dir + testing::NativePath("/../") + kName + ".old",
        renamed_dir + testing::NativePath("/../") + kName}) {
    const std::vector<std::string> lines = Replace(new_path);
    ASSERT_EQ(lines.size(), 3u) << new_path << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[1], "E replacement file is the running executable or its backup from=" +
                            new_path + " path=" + exe_);
    EXPECT_TRUE(lines[2].starts_with("result: error ")) << lines[2];
    EXPECT_EQ(ReadFile(exe_), Marked("A"));
    EXPECT_EQ(ReadFile(backup_), Marked("OLD"));
    ExpectKeptMode(exe_);
  }
}

#ifdef _WIN32
// A new file another program holds open a moment (a virus scan of the
// fresh download) is waited for; one held on is given up on with the
// program restored.
TEST_F(SelfReplaceTest, NewFileHeldOpenIsWaitedForAMoment) {
  const std::string probe = TALLYFORGE_HELPER_DIR "/child_probe" TALLYFORGE_EXE_SUFFIX;
  // Each hold with its own new program: "B" gets in, "C" doesn't.
  for (const auto& [hold_ms, marker] : {std::pair{500, "B"}, std::pair{6000, "C"}}) {
    SCOPED_TRACE(hold_ms);
    const std::string new_path = WriteNew(std::string(marker) + ".new", marker);
    testing::ChildProcess holder({probe, "hold", new_path, std::to_string(hold_ms)});
    ASSERT_TRUE(holder.WaitForOutput("holding", std::chrono::seconds(60))) << holder.err();
    const std::vector<std::string> lines = Replace(new_path);
    holder.Wait(std::chrono::seconds(60));
    EXPECT_EQ(LastLine(lines), "result: ok");
    EXPECT_TRUE(ReadFile(exe_) == Marked("B"));
    if (hold_ms < 2000) continue;
    ASSERT_GE(lines.size(), 3u) << ::testing::PrintToString(lines);
    EXPECT_TRUE(lines[2].starts_with("E failed to move new binary into position, restoring backup"))
        << lines[2];
    EXPECT_TRUE(ReadFile(new_path) == Marked("C"));
  }
}
#endif

TEST_F(SelfReplaceTest, IsMeOnlyForTheExactPath) {
  struct Case {
    std::string path;
    bool expected;
  };
#ifdef _WIN32
  // Windows compares file names without regard to case.
  std::string upper_name = exe_;
  for (char& c : upper_name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const bool upper_is_me = true;
#else
  const std::string upper_name = dir_ / "TF";
  WriteFile(upper_name, "another program");  // exists, yet is another file here
  const bool upper_is_me = false;
#endif
  const Case cases[] = {
      {exe_, true},
      {upper_name, upper_is_me},
      {kName, false},
      {"./" + kName, false},
      {dir_.path() + "//" + kName, false},
      {dir_.path() + "/./" + kName, false},
      {exe_ + ".new", false},
  };
  for (const Case& c : cases) {
    const std::string expected = c.expected ? "true" : "false";
    EXPECT_EQ(RunLines(exe_, {"isme", c.path}), std::vector<std::string>{expected}) << c.path;
  }
}

// Stands in for a platform that can't report the executable path.
Result<std::string> NoExecutablePath() {
  return Fail(ErrorCode::kIo, "readlink /proc/self/exe: no such file or directory");
}

class NoExecutablePathTest : public ::testing::Test {
 protected:
  void SetUp() override { SetExecutablePathSourceForTesting(&NoExecutablePath); }
  void TearDown() override { SetExecutablePathSourceForTesting(nullptr); }
  ScopedRecordingLogger logger_;
};

TEST_F(NoExecutablePathTest, IsMeIsFalseWithTheError) {
  EXPECT_FALSE(IsMe("/any/path"));
  const auto records = logger_->Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, log::Level::kError);
  EXPECT_EQ(records[0].message, "failed to get own filename");
  EXPECT_EQ(records[0].Field("error"), "readlink /proc/self/exe: no such file or directory");
}

TEST_F(NoExecutablePathTest, ReplaceSelfChangesNothingAndFails) {
  TempDir dir;
  WriteFile(dir / "tf.new", "new");
  const Status result = ReplaceSelf(dir / "tf.new");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "readlink /proc/self/exe: no such file or directory");
  const auto records = logger_->Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "failed to get own filename");
  EXPECT_EQ(ReadFile(dir / "tf.new"), "new");
}

TEST(IsMeTest, ThisProgramsOwnPath) {
  auto own = OwnExecutablePath();
  ASSERT_TRUE(own);
  EXPECT_TRUE(IsMe(*own));
  EXPECT_FALSE(IsMe(*own + "/"));
  EXPECT_FALSE(IsMe("/" + *own));
}

TEST(CollapseDoubledBackslashesTest, PairsBecomeOneFromTheLeft) {
  const std::pair<std::string, std::string> cases[] = {
      {R"(C:\\Games\\tf.exe)", R"(C:\Games\tf.exe)"},
      {R"(C:\Games\tf.exe)", R"(C:\Games\tf.exe)"},
      {R"(a\\\b)", R"(a\\b)"},
      {R"(a\\\\b)", R"(a\\b)"},
      {R"(\\host\share\\tf.exe)", R"(\\host\share\tf.exe)"},
      {"", ""},
      {"/usr/bin/tf", "/usr/bin/tf"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(CollapseDoubledBackslashes(in), out) << in;
}

}  // namespace
}  // namespace tf
