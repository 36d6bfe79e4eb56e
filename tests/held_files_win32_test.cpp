// Files another program holds open (the game still running, a scan),
// through the real binary: a moment's hold is waited for, a longer one
// fails the key and names who held the file where Windows can tell.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "update_scene.h"

namespace tf {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::FsPath;
using testing::ListOf;
using testing::ReadFile;
using testing::ScopedRecordingLogger;
using testing::UpdateScene;

const std::string kProbe = TALLYFORGE_HELPER_DIR "/child_probe" TALLYFORGE_EXE_SUFFIX;

struct HeldCase {
  std::string name;
  bool gone = false;        // the held file is gone from the server, else it changed
  bool gone_folder = false;
  int hold_ms = 0;          // how long the file is held once the update starts
};

void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }

class HeldFileTest : public ::testing::TestWithParam<HeldCase> {
 protected:
  // Starts a program that holds `path` open without sharing it.
  std::unique_ptr<ChildProcess> Hold(const std::string& path, int milliseconds) {
    auto holder = std::make_unique<ChildProcess>(
        std::vector<std::string>{kProbe, "hold", path, std::to_string(milliseconds)});
    EXPECT_TRUE(holder->WaitForOutput("holding", 60s)) << holder->err();
    return holder;
  }

  ScopedRecordingLogger log;  // keeps this process's own list loading quiet
  UpdateScene scene;
};

TEST_P(HeldFileTest, HoldIsWaitedForAMoment) {
  const HeldCase& c = GetParam();
  const bool long_hold = c.hold_ms > 2000;
  scene.PrepareLocal({{"held.txt", "old"}, {"other.txt", "other"}});
  if (c.gone) {
    scene.Publish({{"other.txt", "other"}, {"new.txt", "new"}});
  } else {
    scene.Publish({{"held.txt", "new"}, {"other.txt", "other"}});
  }
  const std::string held = scene.folder + "\\held.txt";
  auto holder = Hold(held, c.hold_ms);

  std::vector<std::string> args = {TALLYFORGE_BINARY, "-c", "upd", "-a", scene.filea,
                                   "-b", scene.server.Url("/lists/server.nfo"),
                                   "-f", scene.folder, "-u", scene.server.Url("/files")};
  if (c.gone_folder) {
    args.push_back("-g");
    args.push_back(scene.gone);
  }
  ChildProcess upd(args);
  const int status = upd.Wait(120s);
  const int holder_pid = holder->pid();
  holder->Wait(60s);

  if (!long_hold) {
    EXPECT_EQ(status, 0) << upd.err();
    EXPECT_EQ(scene.LocalList(), scene.ServerList());
    if (c.gone) {
      EXPECT_FALSE(std::filesystem::exists(FsPath(held)));
    } else {
      EXPECT_EQ(ReadFile(held), "new");
    }
    return;
  }
  EXPECT_EQ(status, 1) << upd.err();
  EXPECT_EQ(ReadFile(held), "old");
  const char* failure = !c.gone ? "download failed"
                                : c.gone_folder ? "failed to move file to gone folder"
                                                : "failed to remove";
  EXPECT_NE(upd.err().find(failure), std::string::npos) << upd.err();
  // Who held it, where the system's Restart Manager can tell (wine's
  // can't, and then the field is left out).
  const size_t holders = upd.err().find("\"holders\": ");
  if (holders != std::string::npos) {
    EXPECT_NE(upd.err().find("\"holders\": \"child_probe.exe (" + std::to_string(holder_pid) + ")\""),
              std::string::npos)
        << upd.err();
  }
  // The next run, with the file let go, finishes the job.
  ChildProcess again(args);
  EXPECT_EQ(again.Wait(120s), 0) << again.err();
  if (c.gone) {
    EXPECT_FALSE(std::filesystem::exists(FsPath(held)));
  } else {
    EXPECT_EQ(ReadFile(held), "new");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeldFileTest,
    ::testing::Values(HeldCase{.name = "ReplacedAfterAMoment", .hold_ms = 500},
                      HeldCase{.name = "RemovedAfterAMoment", .gone = true, .hold_ms = 500},
                      HeldCase{.name = "MovedAfterAMoment", .gone = true, .gone_folder = true,
                               .hold_ms = 500},
                      HeldCase{.name = "HeldTooLongToReplace", .hold_ms = 6000},
                      HeldCase{.name = "HeldTooLongToRemove", .gone = true, .hold_ms = 6000},
                      HeldCase{.name = "HeldTooLongToMove", .gone = true, .gone_folder = true,
                               .hold_ms = 6000}),
    [](const ::testing::TestParamInfo<HeldCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tf
