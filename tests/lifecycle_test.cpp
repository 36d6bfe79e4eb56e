// Waiting for a process, starting the run-on-exit program, and the
// termination wait.
#include "lifecycle.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

#include "child_process.h"
#include "platform/process.h"
#include "platform/process_testing.h"
#include "quit_queue_testing.h"
#include "test_support.h"

namespace tf {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ::tf::testing::ChildProcess;
using ::tf::testing::ReadFile;
using ::tf::testing::ScopedRecordingLogger;
using ::tf::testing::TempDir;
using ::tf::testing::WriteFile;

/// A PID that names no process: one of a child that has ended and been
/// reaped.
int UnusedPid() {
  ChildProcess child(testing::SleeperCommand(0));
  child.Wait(30s);
  return child.pid();
}

/// True once `pid` is gone or a zombie, i.e. the process has ended.
bool HasEnded(int pid) {
#ifdef _WIN32
  const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return true;
  const bool ended = ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  ::CloseHandle(process);
  return ended;
#else
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string content;
  if (!std::getline(stat, content)) return true;
  const size_t after_name = content.rfind(')');
  return after_name != std::string::npos && content.substr(after_name + 2, 1) == "Z";
#endif
}

using ::tf::testing::ScopedEnv;

class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~ScopedCwd() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

// --- WaitForPid -------------------------------------------------------------

TEST(WaitForPid, LogsAndReturnsAtOnceForProcessesItCannotWaitFor) {
  for (const int32_t pid : {static_cast<int32_t>(UnusedPid()), -5, static_cast<int32_t>(::getpid())}) {
    ScopedRecordingLogger logged;
    EXPECT_TRUE(WaitForPid(pid));  // returning at all is the point: no hang
    const auto records = logged->Records();
    ASSERT_EQ(records.size(), 1u) << "nothing is logged when the wait ends";
    EXPECT_EQ(records[0].level, log::Level::kInfo);
    EXPECT_EQ(records[0].message, "waiting for process to exit");
    EXPECT_EQ(records[0].Field("pid"), std::to_string(pid));
  }
}

TEST(WaitForPid, ReturnsOnlyOnceARunningProcessHasEnded) {
  ChildProcess child(testing::SleeperCommand(1));
  ASSERT_FALSE(HasEnded(child.pid()));
  EXPECT_TRUE(WaitForPid(child.pid()));
  EXPECT_TRUE(HasEnded(child.pid()));
  EXPECT_TRUE(child.HasEnded()) << "it had ended already";
}

#ifndef _WIN32  // a shell to make an orphan; the probing wait exists on POSIX only
TEST(WaitForPid, WaitsForAProcessThatIsNotOurChild) {
  // The shell starts sleep in the background and ends: sleep is then an
  // orphan, adopted by another process.
  TempDir dir;
  const std::string pid_file = dir / "pid";
  ChildProcess shell({"sh", "-c", "sleep 1 >/dev/null 2>&1 & echo $! > " + pid_file});
  shell.Wait(30s);
  const pid_t orphan = std::stoi(ReadFile(pid_file));
  ASSERT_FALSE(HasEnded(orphan));
  EXPECT_TRUE(WaitForPid(orphan));
  EXPECT_TRUE(HasEnded(orphan));
}

TEST(WaitForProcessExitByProbing, WaitsUntilTheProcessIsGone) {
  // Probing sees a process until it is reaped, so the reaping runs aside.
  const auto started = Clock::now();
  ChildProcess child({"sleep", "1"});
  std::thread reaper([&child] { child.Wait(30s); });
  EXPECT_TRUE(platform::WaitForProcessExitByProbing(child.pid()).has_value());
  const auto waited = Clock::now() - started;
  reaper.join();
  EXPECT_GE(waited, 900ms) << "returned while the process still ran";

  EXPECT_FALSE(platform::WaitForProcessExitByProbing(UnusedPid()).has_value());
}

#endif

// --- startProcess -----------------------------------------------------------

#ifndef _WIN32  // shell scripts as programs, POSIX lookup rules; Windows: lifecycle_win32_test
/// Writes an executable file.
void WriteProgram(const std::string& path, const std::string& content, mode_t mode = 0755) {
  WriteFile(path, content);
  ::chmod(path.c_str(), mode);
}

/// Waits up to 10 s for `path` to appear; its content then.
std::optional<std::string> AwaitFile(const std::string& path) {
  const auto until = Clock::now() + 10s;
  while (Clock::now() < until) {
    if (testing::Exists(path)) return ReadFile(path);
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

TEST(StartProcess, RunsTheProgramWithoutArgumentsOnTheNullDeviceInOurDirectory) {
  TempDir dir;
  const std::string marker = dir / "marker";
  WriteProgram(dir / "on-exit.sh",
               "#!/bin/sh\n"
               "out=\"$# $(readlink /proc/$$/fd/0) $(readlink /proc/$$/fd/1) "
               "$(readlink /proc/$$/fd/2) $(pwd) $TF_LIFECYCLE_TEST\"\n"
               "echo \"$out\" > " + marker + ".tmp && mv " + marker + ".tmp " + marker + "\n");
  const ScopedEnv env("TF_LIFECYCLE_TEST", "inherited");
  const ScopedCwd cwd(dir.path());
  ScopedRecordingLogger logged;
  startProcess(dir / "on-exit.sh");
  EXPECT_EQ(AwaitFile(marker),
            "0 /dev/null /dev/null /dev/null " + dir.path() + " inherited\n");
  EXPECT_EQ(logged->Records().size(), 0u);
}

TEST(StartProcess, FindsABareNameAlongThePath) {
  TempDir dir;
  const std::string marker = dir / "marker";
  WriteProgram(dir / "bin/tf-on-exit", "#!/bin/sh\ntouch " + marker + "\n");
  const ScopedEnv path("PATH", ("/nonexistent:" + dir.path() + "/bin:/usr/bin:/bin").c_str());
  ScopedRecordingLogger logged;
  startProcess("tf-on-exit");
  EXPECT_TRUE(AwaitFile(marker).has_value());
  EXPECT_EQ(logged->Records().size(), 0u);
}

TEST(StartProcess, NeverRunsAProgramPlantedInTheWorkingDirectory) {
  TempDir dir;
  const std::string marker = dir / "marker";
  WriteProgram(dir / "tf-on-exit", "#!/bin/sh\ntouch " + marker + "\n");
  const ScopedCwd cwd(dir.path());
  // Empty and relative elements stand for the working directory in a shell.
  const ScopedEnv path("PATH", ":.:bin:/usr/bin:/bin");
  ScopedRecordingLogger logged;
  startProcess("tf-on-exit");
  ASSERT_EQ(logged->Count("failed to start"), 1u);
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(testing::Exists(marker));
  // Named with its directory it is the program meant, and it runs.
  startProcess("./tf-on-exit");
  EXPECT_TRUE(AwaitFile(marker).has_value());
}

struct StartFailure {
  const char* name;
  std::string program;  // relative to a temp dir unless it begins with "/"

  // Named, not dumped byte by byte, where gtest shows the parameter.
  friend void PrintTo(const StartFailure& c, std::ostream* os) { *os << c.name; }
};

class StartProcessFailure : public ::testing::TestWithParam<StartFailure> {};

TEST_P(StartProcessFailure, LogsFailedToStartWithTheError) {
  TempDir dir;
  WriteProgram(dir / "not-executable", "#!/bin/sh\ntrue\n", 0644);
  WriteProgram(dir / "no-format", std::string("\x7f" "ELF garbage", 12));
  std::filesystem::create_directory(dir / "a-directory");
  ::chmod((dir / "a-directory").c_str(), 0755);
  const std::string program =
      GetParam().program.starts_with("/") || GetParam().program.find('/') == std::string::npos
          ? GetParam().program
          : dir / GetParam().program.substr(2);
  ScopedRecordingLogger logged;
  startProcess(program);
  const auto records = logged->Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, log::Level::kError);
  EXPECT_EQ(records[0].message, "failed to start");
  EXPECT_FALSE(records[0].Field("error").empty());
  EXPECT_TRUE(records[0].HasField("error"));
}

INSTANTIATE_TEST_SUITE_P(
    Programs, StartProcessFailure,
    ::testing::Values(StartFailure{"missing_path", "/nonexistent/dir/program"},
                      StartFailure{"missing_bare_name", "tf-no-such-program-anywhere"},
                      StartFailure{"not_executable", "./not-executable"},
                      StartFailure{"not_a_program", "./no-format"},
                      StartFailure{"directory", "./a-directory"},
                      StartFailure{"empty", ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct LookupCase {
  const char* name;
  std::string program;
  std::string search_path;  // "@" stands for the fixture's bin directory
  bool found;

  friend void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }
};

class FindProgram : public ::testing::TestWithParam<LookupCase> {};

TEST_P(FindProgram, LooksOnlyInAbsolutePathDirectories) {
  TempDir dir;
  WriteProgram(dir / "bin/tool", "#!/bin/sh\n");
  WriteProgram(dir / "bin/plain-file", "data", 0644);
  WriteProgram(dir / "tool", "#!/bin/sh\n");  // planted in the working directory
  const ScopedCwd cwd(dir.path());
  std::string search_path = GetParam().search_path;
  if (const size_t at = search_path.find('@'); at != std::string::npos) {
    search_path.replace(at, 1, dir / "bin");
  }
  const Result<std::string> found = platform::FindProgram(GetParam().program, search_path);
  ASSERT_EQ(found.has_value(), GetParam().found) << (found ? *found : found.error().message);
  if (found && GetParam().program.find('/') == std::string::npos) {
    EXPECT_EQ(*found, dir / "bin/" + GetParam().program);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FindProgram,
    ::testing::Values(LookupCase{"in_path", "tool", "/nonexistent:@", true},
                      LookupCase{"trailing_slash", "tool", "@/", true},
                      LookupCase{"empty_element_is_not_cwd", "tool", ":/nonexistent", false},
                      LookupCase{"dot_is_not_cwd", "tool", ".:/nonexistent", false},
                      LookupCase{"relative_is_skipped", "tool", "bin", false},
                      LookupCase{"empty_path", "tool", "", false},
                      LookupCase{"needs_execute_bits", "plain-file", "@", false},
                      LookupCase{"directory_part_used_as_given", "./tool", "", true}),
    [](const auto& info) { return std::string(info.param.name); });

#endif  // !_WIN32

// --- awaitTermination -------------------------------------------------------

// The termination wait takes over SIGINT and SIGTERM for good, so each
// case runs in a child process of its own and reports its records on
// standard error.

#ifndef _WIN32  // signals sent to the process itself
/// Runs the wait; with a signal number, sends that signal once the wait
/// has begun, else posts to the quit queue beforehand, as `quit` does.
[[noreturn]] void AwaitTerminationThenReport(int signal_number) {
  ScopedRecordingLogger logged;
  QuitQueue quit;
  if (signal_number == 0) quit.Post(true);
  std::thread sender([&] {
    if (signal_number == 0) return;
    while (logged->Count("awating termination") == 0) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(100ms);
    ::kill(::getpid(), signal_number);
  });
  awaitTermination(quit);
  sender.join();
  if (HasValueForTesting(quit)) std::fprintf(stderr, "[queue not empty]");
  for (const auto& record : logged->Records()) {
    std::fprintf(stderr, "[%s signal=%s]", record.message.c_str(), record.Field("signal").c_str());
  }
  std::fflush(stderr);
  std::_Exit(0);
}

TEST(AwaitTerminationDeathTest, ReturnsAtOnceWhenQuitHasPosted) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(AwaitTerminationThenReport(0), ::testing::ExitedWithCode(0),
              "^\\[awating termination signal=<absent>\\]"
              "\\[exiting due to signal signal=<absent>\\]$");
}

TEST(AwaitTerminationDeathTest, TurnsTheFirstSignalIntoTheEndOfTheWait) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(AwaitTerminationThenReport(SIGTERM), ::testing::ExitedWithCode(0),
              "^\\[awating termination signal=<absent>\\]"
              "\\[received signal signal=terminated\\]"
              "\\[exiting due to signal signal=<absent>\\]$");
  EXPECT_EXIT(AwaitTerminationThenReport(SIGINT), ::testing::ExitedWithCode(0),
              "\\[received signal signal=interrupt\\]"
              "\\[exiting due to signal signal=<absent>\\]");
}

#endif

}  // namespace
}  // namespace tf
