// The recheck on real files: what the disk holds wins over the list, and
// the stat cache spares reading only files whose stamp can vouch for them.
#include "internal/tree/list_recheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "internal/listfile/progress_record.h"
#include "internal/tree/cached_hashing_testing.h"
#include "internal/tree/stat_cache.h"
#include "known_digests.h"
#include "test_support.h"

namespace tf {
namespace {

using namespace std::chrono_literals;
using testing::FsPath;
using testing::Md5Hex;
using testing::NativePath;
using testing::ReadFile;
using testing::WriteFile;

constexpr int64_t kMillisecond = 1'000'000;

// Makes the recheck assume `resolution` for the life of the object.
class ScopedResolution {
 public:
  explicit ScopedResolution(int64_t resolution) { SetStatCacheResolutionForTesting(resolution); }
  ~ScopedResolution() { SetStatCacheResolutionForTesting(0); }
};

class ListRecheckTest : public ::testing::Test {
 protected:
  std::string PathOf(const std::string& key) const { return folder + NativePath("/" + key); }

  // Writes `content` as `key` with a modification time an hour ago.
  void Put(const std::string& key, const std::string& content) {
    WriteFile(PathOf(key), content);
    SetOld(key);
  }
  void SetOld(const std::string& key) {
    std::filesystem::last_write_time(FsPath(PathOf(key)), kHourAgo);
  }

  RecheckedList Recheck(const FileList& checked, const std::string& cache_path) {
    return RecheckList(checked, folder, {.cache_path = cache_path, .list_path = list_path});
  }
  RecheckedList Recheck() { return Recheck(list, cache_path); }

  testing::TempDir dir;
  const std::string folder = dir / "game";
  const std::string list_path = dir / "local.nfo";
  const std::string cache_path = StatCachePath(list_path);
  const std::filesystem::file_time_type kHourAgo =
      std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  FileList list = {{"a.txt", {Md5Hex("aaaa"), 4}},
                   {"sub/b.txt", {Md5Hex("bbbb"), 4}},
                   {"sub/c.txt", {Md5Hex("cccc"), 4}}};
  // A stamp taken now must tell the later change apart; 10 ms is more
  // than one tick of the file system's clock.
  ScopedResolution resolution{10 * kMillisecond};

  void SetUp() override {
    Put("a.txt", "aaaa");
    Put("sub/b.txt", "bbbb");
    Put("sub/c.txt", "cccc");
    // Setting a time changes the change time: these files are not to be
    // the racy ones.
    PastTheResolution();
  }
  // Lets the clock pass the resolution of the last cache write.
  static void PastTheResolution() { std::this_thread::sleep_for(50ms); }
};

TEST_F(ListRecheckTest, AnUnchangedFolderIsReadOnceThenKnownFromTheCache) {
  const RecheckedList first = Recheck();
  EXPECT_EQ(first.counts, (RecheckCounts{3, 3, 0, 0}));
  EXPECT_EQ(first.list, list);
  ASSERT_TRUE(testing::Exists(cache_path));
  const RecheckedList second = Recheck();
  EXPECT_EQ(second.counts, (RecheckCounts{3, 0, 0, 0}));
  EXPECT_EQ(second.list, list);
}

// The cache on disk already says what this run found: it is not written
// again (its as-of moment would be the only change), and no record is
// left beside the list by the writes before.
TEST_F(ListRecheckTest, ARunThatKnewEveryFileFromTheCacheLeavesItAsItWas) {
  ASSERT_EQ(Recheck().counts.hashed, 3);
  EXPECT_FALSE(testing::Exists(ProgressRecordPath(list_path)));
  PastTheResolution();
  const std::string written = ReadFile(cache_path);
  EXPECT_EQ(Recheck().counts, (RecheckCounts{3, 0, 0, 0}));
  EXPECT_EQ(ReadFile(cache_path), written);
}

// A write of the cache killed once its temporary file had a name: the
// record beside the list named it first, and the next run removes it
// (a file of that look that no record names is not touched), keeping
// every fact the record holds.
TEST_F(ListRecheckTest, ATemporaryCacheFileAKillLeftIsRemovedByTheNextRun) {
  ASSERT_EQ(Recheck().counts.hashed, 3);
  const std::string leftover = cache_path + ".tmp-999-0";
  const std::string unrecorded = cache_path + ".tmp-998-0";
  WriteFile(leftover, "half a cache");
  WriteFile(unrecorded, "a user's file");
  ASSERT_TRUE(RecordOwnTemporary(list_path, leftover));
  PastTheResolution();
  Recheck();
  EXPECT_FALSE(testing::Exists(leftover));
  EXPECT_TRUE(testing::Exists(unrecorded));
  EXPECT_FALSE(testing::Exists(ProgressRecordPath(list_path)));

  const ProgressEntry landed = ProgressEntry::Landed("sub/b.txt", {Md5Hex("bbbb"), 4});
  ASSERT_TRUE(AppendProgressRecord(list_path, landed));
  WriteFile(leftover, "half a cache");
  ASSERT_TRUE(RecordOwnTemporary(list_path, leftover));
  WriteFile(PathOf("a.txt"), "tampered");  // the cache is written again
  Recheck();
  EXPECT_FALSE(testing::Exists(leftover));
  const std::vector<ProgressEntry> kept = ReadProgressRecord(list_path).entries;
  EXPECT_NE(std::ranges::find(kept, landed), kept.end());
  EXPECT_TRUE(LivePartials(kept).empty());
}

TEST_F(ListRecheckTest, AChangedFileGetsItsRealDigestAndAMissingOneLeavesTheList) {
  WriteFile(PathOf("a.txt"), "tampered");
  std::filesystem::remove(FsPath(PathOf("sub/b.txt")));
  const RecheckedList rechecked = Recheck();
  EXPECT_EQ(rechecked.counts, (RecheckCounts{3, 2, 1, 1}));
  EXPECT_EQ(rechecked.list, (FileList{{"a.txt", {Md5Hex("tampered"), 8}},
                                      {"sub/c.txt", {Md5Hex("cccc"), 4}}}));
}

TEST_F(ListRecheckTest, NoFolderMeansEveryFileIsMissing) {
  std::filesystem::remove_all(FsPath(folder));
  const RecheckedList rechecked = Recheck();
  EXPECT_EQ(rechecked.counts, (RecheckCounts{3, 0, 0, 3}));
  EXPECT_TRUE(rechecked.list.empty());
}

// A byte changed behind the cache's back, the size kept and the
// modification time set back as `touch -d` does: the change time, or the
// file index of a file put in its place, still gives it away.
enum class Rewrite { kInPlace, kReplaced };
void PrintTo(Rewrite r, std::ostream* os) { *os << (r == Rewrite::kInPlace ? "InPlace" : "Replaced"); }

class ListRecheckDisguisedTest : public ListRecheckTest,
                                 public ::testing::WithParamInterface<Rewrite> {};

TEST_P(ListRecheckDisguisedTest, AChangeWithSizeAndModificationTimeRestoredIsFound) {
  ASSERT_EQ(Recheck().counts.hashed, 3);
  PastTheResolution();
  const std::string path = PathOf("sub/b.txt");
  if (GetParam() == Rewrite::kInPlace) {
    WriteFile(path, "bbbB");
  } else {
    const std::string beside = dir / "b.new";
    WriteFile(beside, "bbbB");
    std::filesystem::rename(FsPath(beside), FsPath(path));
  }
  SetOld("sub/b.txt");
  const RecheckedList rechecked = Recheck();
  EXPECT_EQ(rechecked.counts, (RecheckCounts{3, 1, 1, 0}));
  EXPECT_EQ(rechecked.list.at("sub/b.txt"), (FileEntry{Md5Hex("bbbB"), 4}));
}

INSTANTIATE_TEST_SUITE_P(Rewrites, ListRecheckDisguisedTest,
                         ::testing::Values(Rewrite::kInPlace, Rewrite::kReplaced));

// A file written within the resolution of the cache's write could change
// again in the same tick without its stamp showing it: it is read again
// until a cache written well after it vouches for it.
TEST_F(ListRecheckTest, AFileWrittenJustBeforeTheCacheIsReadAgain) {
  const FileList one = {{"a.txt", {Md5Hex("aaaa"), 4}}};
  WriteFile(PathOf("a.txt"), "aaaa");  // modified now
  {
    // At this resolution the file was written at the moment of each cache.
    const ScopedResolution coarse(3600'000 * kMillisecond);
    EXPECT_EQ(Recheck(one, cache_path).counts.hashed, 1);
    EXPECT_EQ(Recheck(one, cache_path).counts.hashed, 1);
  }
  // At this one the last cache was written after it: its stamp vouches.
  const ScopedResolution fine(1);
  EXPECT_EQ(Recheck(one, cache_path).counts.hashed, 0);
}

TEST_F(ListRecheckTest, ACacheOfAnotherListOrFolderIsNotTrusted) {
  ASSERT_EQ(Recheck().counts.hashed, 3);
  PastTheResolution();
  // Beside another list of the same folder.
  const std::string other_cache = StatCachePath(dir / "other.nfo");
  std::filesystem::copy_file(FsPath(cache_path), FsPath(other_cache));
  EXPECT_EQ(RecheckList(list, folder, {.cache_path = other_cache, .list_path = dir / "other.nfo"})
                .counts.hashed,
            3);
  // The folder and its list copied elsewhere, times and all.
  testing::TempDir elsewhere;
  const std::string copy = elsewhere / "game";
  std::filesystem::copy(FsPath(folder), FsPath(copy), std::filesystem::copy_options::recursive);
  std::filesystem::copy_file(FsPath(cache_path), FsPath(StatCachePath(elsewhere / "local.nfo")));
  EXPECT_EQ(RecheckList(list, copy,
                        {.cache_path = StatCachePath(elsewhere / "local.nfo"),
                         .list_path = elsewhere / "local.nfo"})
                .counts.hashed,
            3);
}

// A cache cut short or filled with garbage is ignored, and the run writes
// a whole one in its place.
TEST_F(ListRecheckTest, ATornOrGarbageCacheIsRebuilt) {
  ASSERT_EQ(Recheck().counts.hashed, 3);
  const std::string whole = ReadFile(cache_path);
  for (const std::string& damaged : {whole.substr(0, whole.size() / 2), std::string("garbage\n"),
                                     std::string()}) {
    WriteFile(cache_path, damaged);
    PastTheResolution();
    EXPECT_EQ(Recheck().counts.hashed, 3) << damaged;
    PastTheResolution();
    EXPECT_EQ(Recheck().counts.hashed, 0) << damaged;
  }
}

// The cache's digest of a file whose stamp still matches, changed by a
// hand that kept its length: the seal refuses the whole cache, so the
// file is read and found as the list has it.
TEST_F(ListRecheckTest, AForgedDigestInTheCacheIsNotBelieved) {
  ASSERT_EQ(Recheck().counts.hashed, 3);
  PastTheResolution();
  std::string text = ReadFile(cache_path);
  const size_t at = text.find(Md5Hex("aaaa"));
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 32, Md5Hex("zzzz"));
  WriteFile(cache_path, text);
  const RecheckedList rechecked = Recheck();
  EXPECT_EQ(rechecked.counts, (RecheckCounts{3, 3, 0, 0}));
  EXPECT_EQ(rechecked.list, list);
}

TEST_F(ListRecheckTest, WithoutACachePathEveryFileIsReadAndNothingWritten) {
  EXPECT_EQ(Recheck(list, "").counts.hashed, 3);
  EXPECT_EQ(Recheck(list, "").counts.hashed, 3);
  EXPECT_FALSE(testing::Exists(cache_path));
}

TEST_F(ListRecheckTest, ACacheNotToBeWrittenIsNotWritten) {
  RecheckList(list, folder, {.cache_path = cache_path, .list_path = list_path, .write_cache = false});
  EXPECT_FALSE(testing::Exists(cache_path));
}

}  // namespace
}  // namespace tf
