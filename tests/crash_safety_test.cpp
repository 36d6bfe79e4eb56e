// An update killed at any moment (SIGKILL: no clean-up code runs) must
// leave every file whole and the local list loadable, and the next update
// must bring the folder fully in step. Drives the real binary against a
// release served on 127.0.0.1 with slow bodies, so kills land mid-transfer.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "byte_strings.h"
#include "child_process.h"
#include "update_scene.h"

namespace tf {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::Files;
using testing::ReadTree;
using testing::ScopedRecordingLogger;
using testing::SeededBytes;
using testing::UpdateScene;

constexpr int kKeep = 1500;  // a long list makes the save take a while
constexpr int kGone = 300;   // and many removals make them take a while

Files OldRelease() {
  Files files;
  for (int i = 0; i < kKeep; ++i) files["keep/k" + std::to_string(i) + ".txt"] = "keep " + std::to_string(i);
  for (int i = 0; i < kGone; ++i) files["gone/g" + std::to_string(i) + ".txt"] = "gone " + std::to_string(i);
  for (int i = 0; i < 4; ++i) {
    files["changed/c" + std::to_string(i) + ".bin"] = SeededBytes("old c" + std::to_string(i), 200000);
  }
  return files;
}

Files NewRelease() {
  Files files;
  for (int i = 0; i < kKeep; ++i) files["keep/k" + std::to_string(i) + ".txt"] = "keep " + std::to_string(i);
  for (int i = 0; i < 4; ++i) {
    files["changed/c" + std::to_string(i) + ".bin"] = SeededBytes("new c" + std::to_string(i), 200000);
  }
  for (int i = 0; i < 3; ++i) {
    files["new/deep/n" + std::to_string(i) + ".bin"] = SeededBytes("new n" + std::to_string(i), 300000);
  }
  return files;
}

struct KillCase {
  std::string name;
  std::string wait_for;  // text on stdout or stderr after which to kill
  bool mid_body = false;  // then also wait until body bytes flow
  std::chrono::milliseconds delay{0};
  bool gone_folder = false;
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

class CrashSafetyTest : public ::testing::TestWithParam<KillCase> {
 protected:
  std::vector<std::string> Args() const {
    std::vector<std::string> args = {TALLYFORGE_BINARY, "-c", "upd", "-a", scene.filea,
                                     "-b", scene.server.Url("/lists/server.nfo"),
                                     "-f", scene.folder, "-u", scene.server.Url("/files"),
                                     "-w", "3"};
    if (GetParam().gone_folder) {
      args.push_back("-g");
      args.push_back(scene.gone);
    }
    return args;
  }

  // Entries beside the folder that are neither the lists nor the folders.
  std::vector<std::string> StrayFilesBeside() const {
    std::vector<std::string> strays;
    for (const auto& entry : std::filesystem::directory_iterator(scene.dir.path())) {
      const std::string name = entry.path().filename().string();
      // The progress record may outlive a run by its last unflushed batch.
      if (name != "game" && name != "gone" && name != "local.nfo" && name != "server.nfo" &&
          name != "local.nfo.progress") {
        strays.push_back(name);
      }
    }
    return strays;
  }

  ScopedRecordingLogger log;  // keeps this process's own list loading quiet
  UpdateScene scene;
};

TEST_P(CrashSafetyTest, KilledUpdateLeavesWholeFilesAndConvergesOnTheNextRun) {
  const KillCase& c = GetParam();
  const Files old_release = OldRelease();
  const Files new_release = NewRelease();
  scene.PrepareLocal(old_release);
  scene.Publish(new_release);
  for (const auto& [key, content] : new_release) {
    if (!key.starts_with("keep/")) scene.Serve(key, {200, content, 16384, 20ms});
  }

  {
    ChildProcess child(Args());
    if (!c.wait_for.empty()) {
      ASSERT_TRUE(child.WaitForOutput(c.wait_for, 60s))
          << "never saw " << c.wait_for << "\n" << child.out() << child.err();
    }
    if (c.mid_body) {
      const auto until = std::chrono::steady_clock::now() + 60s;
      while (scene.SlowBytesSent() == 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(1ms);
      }
      ASSERT_GT(scene.SlowBytesSent(), 0);
    }
    std::this_thread::sleep_for(c.delay);
    child.Kill();
  }

  // The list as loaded (with what the run recorded folded in) claims no
  // file that is not there: every key it lists as in step with either
  // release holds that release's content, or (a removal the kill cut off
  // before it was recorded) nothing.
  const FileList after_kill = UpdateScene::Stored(scene.filea);
  const Files on_disk = ReadTree(scene.folder);
  for (const auto& [key_view, entry] : after_kill) {
    const std::string key(key_view);
    const bool new_entry = new_release.contains(key) && entry == testing::EntryOf(new_release.at(key));
    const bool old_entry = old_release.contains(key) && entry == testing::EntryOf(old_release.at(key));
    EXPECT_TRUE(new_entry || old_entry) << "listed with an entry of neither release: " << key;
    if (new_entry && !old_entry) {
      EXPECT_TRUE(on_disk.contains(key) && on_disk.at(key) == new_release.at(key))
          << "listed as landed but not in place: " << key;
    }
  }

  // Every file in the folder holds one whole version, old or new. A
  // transfer cut by the kill can only have left its temporary file, which
  // the next run must clear away (checked below); it is named only where
  // the platform can't write a file without a name (Windows).
  for (const auto& [key, content] : ReadTree(scene.folder)) {
    const bool whole_old = old_release.contains(key) && old_release.at(key) == content;
    const bool whole_new = new_release.contains(key) && new_release.at(key) == content;
    const bool temporary = !old_release.contains(key) && !new_release.contains(key) &&
                           key.find(".tmp-") != std::string::npos;
    EXPECT_TRUE(whole_old || whole_new || temporary) << "partial or stray file " << key;
  }
  for (const auto& [key, content] : ReadTree(scene.gone)) {
    EXPECT_TRUE(old_release.contains(key) && old_release.at(key) == content) << key;
  }

  // The same update again, this time left to finish, over a fast server.
  scene.Publish(new_release);
  ChildProcess again(Args());
  EXPECT_EQ(again.Wait(120s), 0) << again.out() << again.err();

  const Files converged = ReadTree(scene.folder);
  EXPECT_TRUE(converged == new_release) << "folder not in step";
  for (const auto& [key, content] : converged) {
    EXPECT_TRUE(new_release.contains(key)) << "left behind: " << key;
  }
  EXPECT_EQ(scene.LocalList(), scene.ServerList());
  EXPECT_EQ(StrayFilesBeside(), std::vector<std::string>{});
  if (c.gone_folder) {
    for (const auto& [key, content] : ReadTree(scene.gone)) {
      EXPECT_TRUE(key.starts_with("gone/")) << key;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Moments, CrashSafetyTest,
    ::testing::Values(KillCase{"AtStart", "", false, 0ms},
                      KillCase{"DuringRemovals", "removing", false, 0ms},
                      KillCase{"DuringMovesToGoneFolder", "moving deleted file", false, 0ms, true},
                      KillCase{"DuringDownloads", "starting workers", true, 60ms},
                      KillCase{"LateInDownloads", "starting workers", true, 400ms},
                      KillCase{"DuringSave", "persisting hashlist to", false, 0ms},
                      KillCase{"After300ms", "", false, 300ms}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tf
