// Room is checked first: an update that does not fit on the folder's file
// system is refused before it removes or fetches anything; one that fits,
// to the byte, goes ahead. The free space comes from the test seam.
#include <gtest/gtest.h>

#include "batch_commands.h"
#include "interactive_commands.h"
#include "internal/listfile/progress_record.h"
#include "platform/free_space_testing.h"
#include "update_room.h"
#include "update_scene.h"

namespace tf {
namespace {

using testing::CountsLine;
using testing::kNewRelease;
using testing::kOldRelease;
using testing::ReadFile;
using testing::ReadTree;
using testing::StringReplyWriter;
using testing::UpdateScene;

FileList Sizes(std::initializer_list<std::pair<const char*, int64_t>> sizes, const char* hash = "h") {
  FileList list;
  for (const auto& [key, size] : sizes) list[key] = FileEntry{hash, size};
  return list;
}

struct NeedCase {
  std::string name;
  FileList local;
  FileList server;
  std::vector<std::string> downloads;
  int32_t workers;
  int64_t already_fetched;
  int64_t need;
};

void PrintTo(const NeedCase& c, std::ostream* os) { *os << c.name; }

class RoomNeededTest : public ::testing::TestWithParam<NeedCase> {};

TEST_P(RoomNeededTest, CountsNewGrowthAndTheOldCopiesInFlight) {
  const NeedCase& c = GetParam();
  EXPECT_EQ(RoomNeeded(c.local, c.server, c.downloads, c.workers, c.already_fetched), c.need);
}

const FileList kLocal = Sizes({{"a", 10}, {"b", 100}});
const FileList kServer = Sizes({{"a", 15}, {"b", 50}, {"c", 7}});

INSTANTIATE_TEST_SUITE_P(
    Cases, RoomNeededTest,
    ::testing::Values(
        // c new: 7; a grows by 5, b shrinks (0); one worker: b's 100 old bytes.
        NeedCase{"OneWorkerHoldsTheLargestOldCopy", kLocal, kServer, {"a", "b", "c"}, 1, 0, 112},
        NeedCase{"AllWorkersHoldEveryOldCopy", kLocal, kServer, {"a", "b", "c"}, 0, 0, 122},
        NeedCase{"MoreWorkersThanChangedKeys", kLocal, kServer, {"a", "b", "c"}, 8, 0, 122},
        NeedCase{"NegativeWorkersMeanAll", kLocal, kServer, {"a", "b", "c"}, -1, 0, 122},
        NeedCase{"PartialFilesAreSubtracted", kLocal, kServer, {"a", "b", "c"}, 1, 20, 92},
        NeedCase{"NeverBelowZero", kLocal, kServer, {"c"}, 1, 1000, 0},
        // Changed and new at once (an empty local hash): counted once.
        NeedCase{"KeyListedTwiceCountsOnce", Sizes({{"a", 10}}, ""), kServer, {"a", "a"}, 4, 0, 15},
        NeedCase{"KeyTheServerLacksIsNotFetched", kLocal, kServer, {"z"}, 4, 0, 0}),
    [](const auto& info) { return info.param.name; });

int64_t g_free = 0;
Result<int64_t> FakeFreeSpace(const std::string&) { return g_free; }

// kOldRelease -> kNewRelease with 4 workers: big.bin 300000 and new.txt 5
// are new, changed.txt grows by 8 and its 8 old bytes stay until it lands.
constexpr int64_t kNeed = 300000 + 5 + 8 + 8;

class RoomCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scene.PrepareLocal(kOldRelease);
    scene.Publish(kNewRelease);
    list_bytes = ReadFile(scene.filea);
    platform::SetFreeSpaceSourceForTesting(FakeFreeSpace);
  }
  void TearDown() override { platform::SetFreeSpaceSourceForTesting(nullptr); }

  void ExpectRefusedUntouched() {
    EXPECT_EQ(ReadTree(scene.folder), kOldRelease) << "nothing removed, nothing fetched";
    EXPECT_EQ(ReadFile(scene.filea), list_bytes);
    EXPECT_EQ(scene.FileRequests(), 0u);
    const auto refused = log->WithMessage("not enough free space");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].level, log::Level::kError);
    EXPECT_EQ(refused[0].Field("folder"), scene.folder);
    EXPECT_EQ(refused[0].Field("need"), std::to_string(kNeed));
    EXPECT_EQ(refused[0].Field("free"), std::to_string(g_free));
  }

  testing::ScopedRecordingLogger log;
  UpdateScene scene;
  std::string list_bytes;
};

TEST_F(RoomCheckTest, UpdThatDoesNotFitIsRefusedBeforeAnything) {
  g_free = kNeed - 1;
  const testing::BatchOutput output = testing::RunCapturing(upd, scene.BaseSettings());
  EXPECT_EQ(output.status, BatchStatus::kFailed);
  EXPECT_EQ(output.out, CountsLine(3, 2, 4, 4));
  ExpectRefusedUntouched();
}

TEST_F(RoomCheckTest, InteractiveUpdateThatDoesNotFitEndsTheMode) {
  g_free = kNeed - 1;
  Settings settings = scene.BaseSettings();
  StringReplyWriter replies;
  EXPECT_EQ(update(settings, replies), Next::kEndMode);
  EXPECT_EQ(replies.text, "error, update failed\n");
  ExpectRefusedUntouched();
}

TEST_F(RoomCheckTest, UpdatefilesThatDoesNotFitIsRefusedAndTheModeGoesOn) {
  g_free = 299999;
  Settings settings = scene.BaseSettings();
  StringReplyWriter replies;
  EXPECT_EQ(updatefiles(settings, "sub/new/big.bin", replies), Next::kContinue);
  EXPECT_EQ(replies.text, "error, update failed\n[!]\nok\n");
  EXPECT_EQ(scene.FileRequests(), 0u);
  EXPECT_EQ(ReadFile(scene.filea), list_bytes);
  ASSERT_EQ(log->Count("not enough free space"), 1u);
  EXPECT_EQ(log->WithMessage("not enough free space")[0].Field("need"), "300000");
}

TEST_F(RoomCheckTest, UpdateThatFitsToTheByteGoesAhead) {
  g_free = kNeed;
  EXPECT_EQ(testing::RunCapturing(upd, scene.BaseSettings()).status, BatchStatus::kDone);
  EXPECT_EQ(ReadTree(scene.folder), kNewRelease);
  EXPECT_EQ(scene.LocalList(), scene.ServerList());
  EXPECT_EQ(log->Count("not enough free space"), 0u);
}

// A dry run changes nothing that needs room: it says what it found and goes
// on.
TEST_F(RoomCheckTest, DryRunLogsTheFreeSpaceAndGoesOn) {
  g_free = 0;
  Settings settings = scene.BaseSettings();
  settings.dry_run = true;
  EXPECT_EQ(testing::RunCapturing(upd, settings).status, BatchStatus::kDone);
  const auto told = log->WithMessage("free space");
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].level, log::Level::kInfo);
  EXPECT_EQ(told[0].Field("folder"), scene.folder);
  EXPECT_EQ(told[0].Field("need"), std::to_string(kNeed));
  EXPECT_EQ(told[0].Field("free"), "0");
  EXPECT_EQ(log->Count("not enough free space"), 0u);
  EXPECT_EQ(UpdateScene::Stored(scene.filea + ".dr"), scene.ServerList());
}

// The bytes already in a partial file the progress record names for a key
// to fetch, listed the same way, need no room again; one left for another
// version of the file counts for nothing.
TEST_F(RoomCheckTest, RecordedPartialFileOfAKeyToFetchCountsAsRoomAlreadyTaken) {
  const std::string key = "sub/new/big.bin";
  const FileEntry listed = scene.ServerList().at(key);
  const std::string kept = scene.folder + "/big.bin.tmp-1-0";
  const std::string stale = scene.folder + "/big.bin.tmp-1-1";
  testing::WriteFile(kept, std::string(1000, 'x'));
  testing::WriteFile(stale, std::string(2000, 'x'));
  ASSERT_TRUE(AppendProgressRecords(
      scene.filea, {ProgressEntry::Partial(key, listed, kept, "\"v1\""),
                    ProgressEntry::Partial(key, FileEntry{"0123456789abcdef0123456789abcdef",
                                                          listed.Size},
                                           stale, "\"v0\"")}));
  g_free = kNeed - 1000 - 1;
  Settings settings = scene.BaseSettings();
  settings.dry_run = true;
  EXPECT_EQ(testing::RunCapturing(upd, settings).status, BatchStatus::kDone);
  ASSERT_EQ(log->Count("free space"), 1u);
  EXPECT_EQ(log->WithMessage("free space")[0].Field("need"), std::to_string(kNeed - 1000));

  EXPECT_EQ(testing::RunCapturing(upd, scene.BaseSettings()).status, BatchStatus::kFailed);
  ASSERT_EQ(log->Count("not enough free space"), 1u);
  EXPECT_EQ(log->WithMessage("not enough free space")[0].Field("need"),
            std::to_string(kNeed - 1000));
  EXPECT_EQ(scene.FileRequests(), 0u);
}

// Without the seam the platform answers: an ordinary update fits.
TEST(FreeSpace, TheRealFileSystemHasRoomForASmallUpdate) {
  platform::SetFreeSpaceSourceForTesting(nullptr);
  UpdateScene scene;
  scene.PrepareLocal(kOldRelease);
  scene.Publish(kNewRelease);
  EXPECT_EQ(testing::RunCapturing(upd, scene.BaseSettings()).status, BatchStatus::kDone);
  EXPECT_EQ(ReadTree(scene.folder), kNewRelease);
}

}  // namespace
}  // namespace tf
