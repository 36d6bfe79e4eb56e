// Starting the run-on-exit program on Windows: what it gets, and where a
// bare name is looked for (the working directory first, then PATH, each
// with the extensions of PATHEXT).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "lifecycle.h"
#include "test_support.h"

namespace tf {
namespace {

using namespace std::chrono_literals;
using ::tf::testing::ScopedEnv;
using ::tf::testing::ScopedRecordingLogger;
using ::tf::testing::TempDir;

const std::string kProbe = TALLYFORGE_HELPER_DIR "/child_probe" TALLYFORGE_EXE_SUFFIX;

/// A copy of the probe at `path` (".exe"): started, it writes its report
/// to the same name with ".ran".
void PlaceProbe(const std::string& path) {
  std::filesystem::create_directories(testing::FsPath(path).parent_path());
  std::filesystem::copy_file(testing::FsPath(kProbe), testing::FsPath(path));
}

std::string ReportOf(const std::string& exe) { return exe.substr(0, exe.size() - 4) + ".ran"; }

/// Waits up to 10 s for `path` to appear; its content then.
std::optional<std::string> AwaitFile(const std::string& path) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until) {
    if (testing::Exists(path)) return testing::ReadFile(path);
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(testing::FsPath(dir));
  }
  ~ScopedCwd() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

// No arguments, the null device on all three standard streams (none of the
// caller's handles: a launcher reading our output would otherwise wait for
// the program to end), our environment and working directory.
TEST(StartProcessWindows, RunsTheProgramWithoutArgumentsOnTheNullDeviceInOurDirectory) {
  TempDir dir;
  const std::string program = dir / "on-exit.exe";
  PlaceProbe(program);
  const ScopedEnv env("TF_LIFECYCLE_TEST", "inherited");
  const ScopedCwd cwd(dir.path());
  ScopedRecordingLogger logged;
  startProcess(program);
  EXPECT_EQ(AwaitFile(ReportOf(program)), "0\nnull null null\n" + dir.path() + "\ninherited\n");
  EXPECT_EQ(logged->Records().size(), 0u);
}

TEST(StartProcessWindows, BareNameIsLookedForInTheWorkingDirectoryFirstThenAlongThePath) {
  TempDir dir;
  PlaceProbe(dir / "cwd/tf-on-exit.exe");
  PlaceProbe(dir / "bin/tf-on-exit.exe");
  PlaceProbe(dir / "bin/tf-only-on-path.exe");
  const ScopedEnv path("PATH", (dir / "missing;" + dir.path() + "\\bin").c_str());
  const ScopedCwd cwd(dir / "cwd");
  ScopedRecordingLogger logged;
  startProcess("tf-on-exit");
  EXPECT_TRUE(AwaitFile(dir / "cwd/tf-on-exit.ran").has_value());
  startProcess("tf-only-on-path");
  EXPECT_TRUE(AwaitFile(dir / "bin/tf-only-on-path.ran").has_value());
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(testing::Exists(dir / "bin/tf-on-exit.ran")) << "the working directory comes first";
  EXPECT_EQ(logged->Records().size(), 0u);
}

TEST(StartProcessWindows, FailuresAreLoggedWithTheError) {
  TempDir dir;
  testing::WriteFile(dir / "no-format.exe", "MZ garbage");
  std::filesystem::create_directory(testing::FsPath(dir / "a-directory"));
  for (const std::string& program :
       {dir / "missing/program.exe", std::string("tf-no-such-program-anywhere"),
        dir / "no-format.exe", dir / "a-directory", std::string()}) {
    ScopedRecordingLogger logged;
    startProcess(program);
    const auto records = logged->Records();
    ASSERT_EQ(records.size(), 1u) << program;
    EXPECT_EQ(records[0].message, "failed to start") << program;
    EXPECT_FALSE(records[0].Field("error").empty()) << program;
  }
}

}  // namespace
}  // namespace tf
