#include "internal/tree/folder_scan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "byte_strings.h"
#include "common_test_names.h"
#include "known_digests.h"
#include "internal/tree/hashing_setup_testing.h"
#include "platform/cpu_count.h"
#include "test_support.h"
#include "tree_test_support.h"

namespace tf {
namespace {

using namespace tf::testing::common;
using tf::testing::kEmptyMd5;
using tf::testing::ScopedChdir;
using tf::testing::SortedKeys;

// A tree with one of each kind of entry the walk rules tell apart.
void MakeMixedTree(const std::string& root) {
  WriteFile(root + NativePath("/x.dat"), "hello");
  WriteFile(root + NativePath("/empty.txt"), "");
  WriteFile(root + NativePath("/a/b/c.txt"), "abc");
  WriteFile(root + NativePath("/.gitignore"), "ignored");
  WriteFile(root + NativePath("/.git/config"), "ignored");
  WriteFile(root + NativePath("/a/.git/objects/o"), "ignored");
  WriteFile(root + NativePath("/a/b/.hidden/deep.txt"), "ignored");
  WriteFile(root + NativePath("/a/b/.dotfile"), "ignored");
  WriteFile(root + NativePath("/.b/in.txt"), "ignored");
  // The dot is not at the start of the name, so this folder is walked.
  WriteFile(root + NativePath("/b.c/in.txt"), "listed");
  // Links where the system makes them (the walk must pass over them either
  // way); pipes in the file system exist on POSIX only.
  tf::testing::MakeSymlink(root + NativePath("/x.dat"), root + NativePath("/link-to-file"));
  tf::testing::MakeSymlink(root + NativePath("/a"), root + NativePath("/link-to-dir"), true);
#ifndef _WIN32
  // Opening a pipe to read waits for a writer, so a walk that tried to hash this one would hang.
  ASSERT_EQ(::mkfifo((root + NativePath("/pipe")).c_str(), 0600), 0);
#endif
}

const std::vector<std::string> kMixedTreeKeys = {"a/b/c.txt", "b.c/in.txt", "empty.txt", "x.dat"};

TEST(ParseFolderTest, WalkRulesSelectPlainRegularFilesOnly) {
  TempDir dir;
  MakeMixedTree(dir / "root");
  ScopedRecordingLogger log;
  const FileList list = ParseFolder(dir / "root");
  EXPECT_EQ(SortedKeys(list), kMixedTreeKeys);
  EXPECT_EQ(list.at("x.dat"), (FileEntry{"5d41402abc4b2a76b9719d911017c592", 5}));
  EXPECT_EQ(list.at("empty.txt"), (FileEntry{kEmptyMd5, 0}));
  EXPECT_EQ(list.at("a/b/c.txt"), (FileEntry{"900150983cd24fb0d6963f7d28e17f72", 3}));
  // Entries are passed over without an attempt to hash them, so a link or pipe must leave no error
  // in the log.
  EXPECT_EQ(log->Count("failed to hash"), 0u);
}

// Files are read a batch at a time and hashed side by side; sizes around
// every edge that matters (an MD5 block, the length's pad, one read, what
// a file may hold back whole) and more files than a batch, so batches
// fill, run out part way, and mix held files with ones hashed as read.
TEST(ParseFolderTest, EveryFileOfABatchGetsItsOwnDigest) {
  TempDir dir;
  const std::vector<size_t> sizes = {0,         1,         55,        56,        63,
                                     64,        65,        119,       120,       4095,
                                     32 * 1024, 32 * 1024 + 1, 64 * 1024 - 1, 64 * 1024,
                                     64 * 1024 + 1, 200 * 1024, 3,       7,         1000};
  std::map<std::string, FileEntry> expected;
  for (int copy = 0; copy < 3; ++copy) {
    for (size_t i = 0; i < sizes.size(); ++i) {
      const std::string key = "d" + std::to_string(copy) + "/f" + std::to_string(i);
      const std::string content = tf::testing::SeededBytes(key, sizes[i]);
      WriteFile(dir / NativePath("root/" + key), content);
      expected[key] = FileEntry{tf::testing::Md5Hex(content), static_cast<int64_t>(sizes[i])};
    }
  }
  for (const int processors : {1, 2, 3}) {
    SCOPED_TRACE(processors);
    const FileList list = ParseFolder(dir / "root", HashingSetup{.hash = {}, .processors = processors});
    ASSERT_EQ(list.size(), expected.size());
    for (const auto& [key, entry] : expected) EXPECT_EQ(list.at(key), entry) << key;
    const RebuiltList rebuilt = RebuildHashes(list, dir / "root", true,
                                              HashingSetup{.hash = {}, .processors = processors});
    ASSERT_EQ(rebuilt.list.size(), expected.size());
    for (const auto& [key, entry] : expected) EXPECT_EQ(rebuilt.list.at(key), entry) << key;
  }
}

TEST(ParseFolderTest, UncleanSpellingsGiveTheSameKeys) {
  TempDir dir;
  MakeMixedTree(dir / "root");
  const std::string root = dir / "root";
  for (const std::string& spelling :
       {root + NativePath("/"), root + NativePath("//"), root + NativePath("/./"),
        dir.path() + NativePath("//./root"), root + NativePath("/a/.."),
        dir.path() + NativePath("/root/a/b/../..")}) {
    EXPECT_EQ(SortedKeys(ParseFolder(spelling)), kMixedTreeKeys) << spelling;
  }
  ScopedChdir here(dir.path());
  EXPECT_EQ(SortedKeys(ParseFolder("root")), kMixedTreeKeys);
  EXPECT_EQ(SortedKeys(ParseFolder("./root/")), kMixedTreeKeys);
}

TEST(ParseFolderTest, FoldersThatPresentNothing) {
  TempDir dir;
  MakeMixedTree(dir / "root");
  MakeMixedTree(dir / ".cache");
  WriteFile(dir / "plain-file", "x");
  tf::testing::MakeSymlink(dir / "root", dir / "link-to-root", true);

  ScopedRecordingLogger log;
  for (const std::string& folder : {dir / ".cache", dir / "plain-file", dir / "missing"}) {
    EXPECT_TRUE(ParseFolder(folder).empty()) << folder;
  }
  ScopedChdir here(dir / "root");
  // The folder holds files to list, but its name as given starts with a dot, so the scan gives
  // nothing, as for ".cache".
  EXPECT_TRUE(ParseFolder(".").empty());
  EXPECT_TRUE(ParseFolder("./").empty());
  // Every call still checked the system and nothing else.
  EXPECT_EQ(log->Count("system check"), 5u);
  EXPECT_EQ(log->Records().size(), 5u);
}

// A release folder is often a link (such as "current") to a versioned
// folder: the folder itself is followed, links below it still are not.
TEST(ParseFolderTest, FolderGivenAsALinkIsFollowed) {
  TempDir dir;
  MakeMixedTree(dir / "root");
  TF_SYMLINK_OR_SKIP(dir / "root", dir / "link-to-root", true);
  // With a trailing slash a POSIX system resolves the link by itself; without one the scan has to
  // follow it.
  for (const std::string& folder : {dir / "link-to-root", dir / "link-to-root/"}) {
    EXPECT_EQ(SortedKeys(ParseFolder(folder)), kMixedTreeKeys) << folder;
  }
}

TEST(ParseFolderTest, LogsTheSystemCheck) {
  TempDir dir;
  ScopedRecordingLogger log;
  EXPECT_TRUE(ParseFolder(dir.path()).empty());
  const auto records = log->WithMessage("system check");
  ASSERT_EQ(records.size(), 1u);
  const int p = platform::ProcessorCount();
  EXPECT_GE(p, 1);
  EXPECT_EQ(records[0].level, log::Level::kInfo);
  EXPECT_EQ(records[0].Field("cpu-cores"), std::to_string(p));
  EXPECT_EQ(records[0].Field("spawning threads"), std::to_string(2 * p));
}

TEST(ParseFolderTest, AFileThatCannotBeHashedIsLeftOutAndLogged) {
  TempDir dir;
  MakeMixedTree(dir / "root");
  HashingSetup setup;
  setup.hash = [](const ProbeTarget& file) -> Result<HashedFile> {
    // Only a/b/c.txt matches and the rest go to the real hashing, so one failure must cost one
    // entry and not the scan.
    if (file.path.ends_with(NativePath("/c.txt"))) {
      return Fail(ErrorCode::kAccessDenied, "open " + file.path + ": denied");
    }
    return HashFileAndSize(file);
  };
  ScopedRecordingLogger log;
  const FileList list = ParseFolder(dir / "root", setup);
  EXPECT_EQ(SortedKeys(list), (std::vector<std::string>{"b.c/in.txt", "empty.txt", "x.dat"}));
  const auto failures = log->WithMessage("failed to hash");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].level, log::Level::kError);
  ASSERT_EQ(failures[0].fields.size(), 1u);
  EXPECT_EQ(failures[0].Field("error"),
            "open " + dir.path() + NativePath("/root/a/b/c.txt") + ": denied");
}

TEST(ParseFolderTest, EntriesTakeTheSizeTheProbeReadWithTheDigest) {
  TempDir dir;
  WriteFile(dir / "f.txt", "abc");
  HashingSetup setup;
  setup.hash = [&](const ProbeTarget& file) -> Result<HashedFile> {
    auto hashed = HashFileAndSize(file);
    // The file has 3 bytes, so 99 in the list proves that the size comes from the hashing result
    // and not from the walk.
    if (hashed) hashed->size = 99;
    return hashed;
  };
  const FileList list = ParseFolder(dir.path(), setup);
  EXPECT_EQ(list.at("f.txt"), (FileEntry{"900150983cd24fb0d6963f7d28e17f72", 99}));
}

// A probe that records how many hashing tasks run at once.
struct ConcurrencyProbe {
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  Result<HashedFile> operator()(const ProbeTarget&) {
    const int now = ++running;
    int seen = most;
    // Raises the peak without a lock: a failed exchange reloads seen, and the loop ends once some
    // task has stored a peak of at least now.
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    // The pause makes tasks overlap; without it each might end before the next starts, and the
    // peak would say little.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    --running;
    return HashedFile{std::string(kEmptyMd5), 0};
  }
};

TEST(ParseFolderTest, AtMostTwiceTheProcessorsHashAtOnce) {
  TempDir dir;
  for (int i = 0; i < 40; ++i) WriteFile(dir / ("f" + std::to_string(i)), "x");
  for (int processors : {1, 3}) {
    ConcurrencyProbe probe;
    HashingSetup setup;
    setup.processors = processors;
    // Passed by reference, since the counts read below must be those of this very probe; its
    // atomics can't be copied.
    setup.hash = std::ref(probe);
    ScopedRecordingLogger log;
    EXPECT_EQ(ParseFolder(dir.path(), setup).size(), 40u);
    // 40 files are more than the limits of 2 and 6, so there is enough work to exceed them. Only
    // the upper bound is firm, as the scheduler need not let tasks overlap.
    EXPECT_LE(probe.most.load(), 2 * processors);
    EXPECT_GE(probe.most.load(), 1);
    EXPECT_EQ(log->WithMessage("system check").at(0).Field("spawning threads"),
              std::to_string(2 * processors));
  }
}

}  // namespace
}  // namespace tf
