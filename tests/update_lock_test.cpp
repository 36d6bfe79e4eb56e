// One update per folder at a time: while another holder has the folder or
// its local list, every command that may change them is refused before it
// touches anything, each in its own words; the commands that only read go
// on. The real binary shows it across processes: two updates started
// together, and a holder killed on the way.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>

#include "batch_commands.h"
#include "child_process.h"
#include "interactive_commands.h"
#include "list_companions.h"
#include "platform/exclusive_lock.h"
#include "update_scene.h"

namespace tf {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::kNewRelease;
using testing::kOldRelease;
using testing::ReadFile;
using testing::ReadTree;
using testing::StringReplyWriter;
using testing::UpdateScene;

constexpr std::string_view kHeld = "folder is being updated by another process";

// What another update holds: the folder, or the local list.
enum class Held { kFolder, kLocalList };

const char* NameOf(Held held) { return held == Held::kFolder ? "Folder" : "LocalList"; }
// Test listings name the case rather than dump its bytes.
[[maybe_unused]] void PrintTo(Held held, std::ostream* out) { *out << NameOf(held); }

class UpdateLockTest : public ::testing::TestWithParam<Held> {
 protected:
  void SetUp() override {
    scene.PrepareLocal(kOldRelease);
    scene.Publish(kNewRelease);
    list_bytes = ReadFile(scene.filea);
    auto lock = GetParam() == Held::kFolder
                    ? platform::LockFolder(scene.folder)
                    : platform::LockFile(scene.filea + std::string(kLockSuffix));
    ASSERT_TRUE(lock) << lock.error().message;
    held.emplace(std::move(*lock));
  }

  // Nothing in the folder, the list or on the server changed.
  void ExpectUntouched() {
    EXPECT_EQ(ReadTree(scene.folder), kOldRelease);
    EXPECT_EQ(ReadFile(scene.filea), list_bytes);
    EXPECT_EQ(scene.FileRequests(), 0u);
    const auto refused = log->WithMessage(kHeld);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].Field("folder"), scene.folder);
    EXPECT_EQ(refused[0].Field("filea"), scene.filea);
    EXPECT_EQ(refused[0].level, log::Level::kError);
  }

  testing::ScopedRecordingLogger log;
  UpdateScene scene;
  std::string list_bytes;
  std::optional<platform::ExclusiveLock> held;
};

TEST_P(UpdateLockTest, UpdIsRefusedWithExitStatusOne) {
  const testing::BatchOutput output = testing::RunCapturing(upd, scene.BaseSettings());
  EXPECT_EQ(output.status, BatchStatus::kFailed);
  EXPECT_EQ(output.out, "");
  ExpectUntouched();
}

TEST_P(UpdateLockTest, DryRunIsRefusedToo) {
  Settings settings = scene.BaseSettings();
  settings.dry_run = true;
  EXPECT_EQ(testing::RunCapturing(upd, settings).status, BatchStatus::kFailed);
  ExpectUntouched();
  EXPECT_FALSE(testing::Exists(scene.filea + ".dr"));
}

struct InteractiveCase {
  std::string name;
  std::function<Next(Settings&, ReplyWriter&)> command;
  std::string replies;
  Next next;
};

TEST_P(UpdateLockTest, InteractiveCommandsThatWriteAreRefusedInTheirOwnWords) {
  const InteractiveCase cases[] = {
      {"update", [](Settings& s, ReplyWriter& r) { return update(s, r); },
       "error, update failed\n", Next::kEndMode},
      {"updatefiles", [](Settings& s, ReplyWriter& r) { return updatefiles(s, "new.txt", r); },
       "error, update failed\n[!]\nok\n", Next::kContinue},
      {"deletefiles", [](Settings& s, ReplyWriter& r) { return deletefiles(s, "keep.txt", r); },
       "error, update failed\n[&]\nok\n", Next::kContinue},
      {"check", [](Settings& s, ReplyWriter& r) { return check(s, r); }, "error, check log\n",
       Next::kContinue},
      {"repair", [](Settings& s, ReplyWriter& r) { return repair(s, r); },
       "error, failed to load filea\n", Next::kEndMode},
      {"checksizes", [](Settings& s, ReplyWriter& r) { return checksizes(s, r); },
       "error, failed to load filea\n", Next::kEndMode},
      {"checkmissing", [](Settings& s, ReplyWriter& r) { return checkmissing(s, r); },
       "error, failed to load filea\n", Next::kEndMode},
  };
  for (const InteractiveCase& c : cases) {
    SCOPED_TRACE(c.name);
    log->Clear();
    Settings settings = scene.BaseSettings();
    StringReplyWriter replies;
    EXPECT_EQ(c.command(settings, replies), c.next);
    EXPECT_EQ(replies.text, c.replies);
    ExpectUntouched();
  }
}

// cmp only reads: it neither waits for nor takes the lock.
TEST_P(UpdateLockTest, CmpGoesOn) {
  Settings settings = scene.BaseSettings();
  EXPECT_EQ(testing::RunCapturing(cmp, settings).status, BatchStatus::kDone);
  EXPECT_EQ(log->Count(kHeld), 0u);
}

// Once the holder lets go, the same update goes ahead and leaves no lock
// file behind.
TEST_P(UpdateLockTest, ReleasedLockLetsTheNextUpdateThrough) {
  held.reset();
  EXPECT_EQ(testing::RunCapturing(upd, scene.BaseSettings()).status, BatchStatus::kDone);
  EXPECT_EQ(ReadTree(scene.folder), kNewRelease);
  EXPECT_FALSE(testing::Exists(scene.filea + std::string(kLockSuffix)));
}

INSTANTIATE_TEST_SUITE_P(Holders, UpdateLockTest,
                         ::testing::Values(Held::kFolder, Held::kLocalList),
                         [](const auto& info) { return std::string(NameOf(info.param)); });

// --- Across processes, through the binary ---

class UpdateLockBinaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scene.PrepareLocal(kOldRelease);
    scene.Publish(kNewRelease);
    // The big file trickles in, so the first update is still running when
    // the second one starts.
    scene.Serve("sub/new/big.bin", {200, kNewRelease.at("sub/new/big.bin"), 10000, 60ms});
  }

  std::vector<std::string> Upd() const {
    return {TALLYFORGE_BINARY, "-c", "upd", "-a", scene.filea, "-b",
            scene.server.Url("/lists/server.nfo"), "-f", scene.folder, "-u",
            scene.server.Url("/files")};
  }

  // The first update holds the lock once it has compared the lists.
  static void WaitUntilHolding(ChildProcess& first) {
    ASSERT_TRUE(first.WaitForOutput("Changed/New Files", 30s)) << first.err();
  }

  UpdateScene scene;
};

TEST_F(UpdateLockBinaryTest, SecondUpdateStartedMeanwhileFailsAtOnceTheFirstCompletes) {
  ChildProcess first(Upd());
  WaitUntilHolding(first);
  const auto started = std::chrono::steady_clock::now();
  ChildProcess second(Upd());
  EXPECT_EQ(second.Wait(30s), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << "it waited for the first";
  EXPECT_NE(second.err().find(kHeld), std::string::npos) << second.err();
  EXPECT_EQ(second.out(), "");

  EXPECT_EQ(first.Wait(60s), 0) << first.err();
  EXPECT_EQ(ReadTree(scene.folder), kNewRelease);
  EXPECT_EQ(scene.LocalList(), scene.ServerList());
  // Each file was asked for once: the second update fetched nothing.
  EXPECT_EQ(scene.FileRequests(), 3u);
  EXPECT_FALSE(testing::Exists(scene.filea + std::string(kLockSuffix)));
}

// The OS drops a dead holder's lock: a crash never leaves a folder locked.
TEST_F(UpdateLockBinaryTest, LockOfAKilledUpdateDoesNotBlock) {
  {
    ChildProcess first(Upd());
    WaitUntilHolding(first);
    first.Kill();
  }
  scene.Serve("sub/new/big.bin", {200, kNewRelease.at("sub/new/big.bin")});
  ChildProcess second(Upd());
  EXPECT_EQ(second.Wait(60s), 0) << second.err();
  EXPECT_EQ(second.err().find(kHeld), std::string::npos) << second.err();
  for (const auto& [key, content] : kNewRelease) {
    EXPECT_EQ(ReadFile(scene.folder + testing::NativePath("/" + key)), content) << key;
  }
  EXPECT_EQ(scene.LocalList(), scene.ServerList());
}

}  // namespace
}  // namespace tf
