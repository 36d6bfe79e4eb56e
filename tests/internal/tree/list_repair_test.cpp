/*
 * Checks the three ways a file list is brought in line with a folder: RebuildHashes reads the
 * files again, RebuildSizes refreshes sizes alone, and RemoveMissing drops entries whose file is
 * gone. Each test lays out real files, passes a list that disagrees with them in known ways, and
 * compares the returned list and the log records. The functions return a new list, and several
 * tests compare the input with a copy taken before the call. The logger must be in place before
 * the call whose records are read.
 */
#include "internal/tree/list_repair.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common_test_names.h"
#include "internal/tree/hashing_setup_testing.h"
#include "test_support.h"
#include "tree_test_support.h"

namespace tf {
namespace {

using namespace tf::testing::common;
using tf::testing::MakeSymlink;
using tf::testing::ScopedChdir;
using tf::testing::Sorted;
using tf::testing::SortedKeys;

// The MD5 of "abc" in upper case: the same digest as kAbc to a reader, but a different string.
constexpr const char* kAbcUpper = "900150983CD24FB0D6963F7D28E17F72";

// Every case the re-hash tells apart, side by side in one folder.
class RebuildHashesTest : public ::testing::Test {
 protected:
  // Every file holds "abc", so the right entry is always kAbc with size 3 and the cases differ
  // just in what the list claims. The two unlisted dot paths must stay out of the unknown files.
  // outside.txt really exists, so its key cannot fail for want of a file.
  void SetUp() override {
    root_ = dir_ / "root";
    for (const char* name : {"same.txt", "sizeonly.txt", "emptyhash.txt", "upper.txt",
                             "locked.txt", ".hidden/h.txt", "new.txt", "sub/new2.txt"}) {
      WriteFile(root_ + NativePath(std::string("/") + name), "abc");
    }
    WriteFile(root_ + NativePath("/.dotfile"), "abc");
    WriteFile(root_ + NativePath("/.hidden/unlisted.txt"), "abc");
    WriteFile(dir_ / "outside.txt", "abc");
    list_ = {
        {"same.txt", {kAbc, 3}},
        {"sizeonly.txt", {kAbc, 99}},
        {"emptyhash.txt", {"", 3}},
        {"upper.txt", {kAbcUpper, 3}},
        {"locked.txt", {kAbc, 3}},
        {".hidden/h.txt", {"", 3}},
        {"missing.txt", {kAbc, 3}},
        {"gone/dir.txt", {kAbc, 3}},
        {"../outside.txt", {kAbc, 3}},
    };
    // The file exists and the walk meets it, but it can't be read.
    setup_.hash = [](const ProbeTarget& file) -> Result<HashedFile> {
      // Refusing by name gives the same failure on every system and for every user, which file
      // permissions would not. Other files go through the real hash.
      if (file.path.ends_with("locked.txt")) return Fail(ErrorCode::kAccessDenied, "locked");
      return HashFileAndSize(file);
    };
  }

  TempDir dir_;
  std::string root_;
  FileList list_;
  HashingSetup setup_;
};

TEST_F(RebuildHashesTest, RehashesEveryListedFileAndFindsTheUnknownOnes) {
  const FileList before = list_;
  ScopedRecordingLogger log;
  const RebuiltList rebuilt = RebuildHashes(list_, root_, false, setup_);
  EXPECT_EQ(list_, before);

  // Five of the nine entries survive. The locked file, the two absent ones and the key that climbs
  // out of the folder are dropped, not kept with their old digest.
  EXPECT_EQ(rebuilt.list, (FileList{
                              {"same.txt", {kAbc, 3}},
                              {"sizeonly.txt", {kAbc, 3}},
                              {"emptyhash.txt", {kAbc, 3}},
                              {"upper.txt", {kAbc, 3}},
                              {".hidden/h.txt", {kAbc, 3}},
                          }));
  // emptyhash.txt lands in both results: it was listed without a digest, so it gets one and still
  // counts as unknown. .hidden/h.txt had no digest either, but lies under a dot folder and is not
  // reported. locked.txt is listed with a digest, so failing to read it does not make it unknown.
  EXPECT_EQ(Sorted(rebuilt.unknown_files),
            Sorted({root_ + NativePath("/emptyhash.txt"), root_ + NativePath("/new.txt"),
                    root_ + NativePath("/sub/new2.txt")}));

  // A changed size alone is no fix; only digests that differ are.
  std::vector<std::string> fixed;
  for (const auto& r : log->WithMessage("fixed Hash")) {
    EXPECT_EQ(r.level, log::Level::kInfo);
    EXPECT_EQ(r.Field("md5"), kAbc);
    fixed.push_back(r.Field("file"));
  }
  // upper.txt is here because digests are compared as strings, case included. sizeonly.txt is not,
  // though its size went from 99 to 3.
  EXPECT_EQ(Sorted(fixed),
            Sorted({root_ + NativePath("/emptyhash.txt"), root_ + NativePath("/upper.txt"),
                    root_ + NativePath("/.hidden/h.txt")}));

  std::vector<std::string> failed;
  for (const auto& r : log->WithMessage("failed to Hash")) {
    EXPECT_EQ(r.level, log::Level::kError);
    EXPECT_TRUE(r.HasField("error")) << r.Field("file");
    failed.push_back(r.Field("file"));
  }
  // The refused key is logged as the key: it has no OS path.
  EXPECT_EQ(Sorted(failed),
            Sorted({root_ + NativePath("/locked.txt"), root_ + NativePath("/missing.txt"),
                    root_ + NativePath("/gone/dir.txt"), "../outside.txt"}));
  EXPECT_EQ(log->Count("system check"), 1u);
}

// The listed files are still hashed, giving the same five entries, but even emptyhash.txt is no
// longer reported.
TEST_F(RebuildHashesTest, IgnoreUnknownSkipsTheWalk) {
  ScopedRecordingLogger log;
  const RebuiltList rebuilt = RebuildHashes(list_, root_, true, setup_);
  EXPECT_EQ(rebuilt.list.size(), 5u);
  EXPECT_TRUE(rebuilt.unknown_files.empty());
}

// Each spelling names root_, and the reported paths must match those for the plain one character
// for character, so no "//" or "/sub/.." may leak into them. The last spelling relies on SetUp
// having made sub.
TEST_F(RebuildHashesTest, UncleanSpellingsFindTheSameUnknownPaths) {
  ScopedRecordingLogger log;
  const auto expected = Sorted(RebuildHashes(list_, root_, false, setup_).unknown_files);
  for (const std::string& spelling : {root_ + NativePath("/"), root_ + NativePath("/./"),
                                      dir_ / "/root//", root_ + NativePath("/sub/..")}) {
    EXPECT_EQ(Sorted(RebuildHashes(list_, spelling, false, setup_).unknown_files), expected)
        << spelling;
  }
}

// The working directory is root_ while here lives, so "." names the folder the other tests use and
// the listed keys still resolve. Unlike "/./" at the end of a longer path, a bare "." yields no
// unknown files.
TEST_F(RebuildHashesTest, DotFolderRehashesButFindsNothingUnknown) {
  ScopedRecordingLogger log;
  ScopedChdir here(root_);
  const RebuiltList rebuilt = RebuildHashes(list_, ".", false, setup_);
  EXPECT_EQ(rebuilt.list.size(), 5u);
  EXPECT_EQ(rebuilt.list.at("same.txt"), (FileEntry{kAbc, 3}));
  EXPECT_TRUE(rebuilt.unknown_files.empty());
}

// With nothing listed, both ordinary files are unknown while .git/c is passed over. The system
// check is logged even though there is no listed file to hash.
TEST(RebuildHashesEdgeTest, EmptyListMakesEverySelectedFileUnknown) {
  TempDir dir;
  WriteFile(dir / "a.txt", "x");
  WriteFile(dir / "d/b.txt", "y");
  WriteFile(dir / ".git/c", "z");
  ScopedRecordingLogger log;
  const RebuiltList rebuilt = RebuildHashes({}, dir.path(), false);
  EXPECT_TRUE(rebuilt.list.empty());
  EXPECT_EQ(Sorted(rebuilt.unknown_files), Sorted({dir / "a.txt", dir / "d/b.txt"}));
  EXPECT_EQ(log->Count("system check"), 1u);
}

// A folder that does not exist is no special error: each entry fails by itself, with or without a
// listed digest, and the walk finds nothing.
TEST(RebuildHashesEdgeTest, MissingFolderGivesNothing) {
  TempDir dir;
  ScopedRecordingLogger log;
  const RebuiltList rebuilt =
      RebuildHashes({{"a.txt", {kAbc, 3}}, {"b.txt", {"", 0}}}, dir / "missing", false);
  EXPECT_TRUE(rebuilt.list.empty());
  EXPECT_TRUE(rebuilt.unknown_files.empty());
  EXPECT_EQ(log->Count("failed to Hash"), 2u);
}

TEST(RebuildHashesEdgeTest, AListedDirectoryFailsToHash) {
  TempDir dir;
  WriteFile(dir / "adir/inner.txt", "abc");
  ScopedRecordingLogger log;
  const RebuiltList rebuilt = RebuildHashes({{"adir", {kAbc, 3}}}, dir.path(), false);
  EXPECT_TRUE(rebuilt.list.empty());
  const auto failures = log->WithMessage("failed to Hash");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].Field("file"), dir / "adir");
  EXPECT_NE(failures[0].Field("error").find("not a regular file"), std::string::npos)
      << failures[0].Field("error");
}

// The re-hash (and so the bootstrap) never reads through a link inside the
// folder, and never reads a pipe or a device: each such key fails at once
// like a file that can't be hashed.
TEST(RebuildHashesSpecialFilesTest, LinksPipesAndDevicesAreNotHashed) {
  TempDir dir;
  const std::string root = dir / "root";
  WriteFile(root + NativePath("/real.txt"), "abc");
  WriteFile(dir / "outside/secret.txt", "abc");
  std::vector<std::string> refused;
  // Link targets are relative to the link's own folder, so both lead to dir/outside. The file
  // behind them exists and holds "abc": were a link followed, the key would hash well and stay in
  // the list. The second link is tried only if the first could be made.
  if (MakeSymlink(NativePath("../outside"), root + NativePath("/link"), true) &&
      MakeSymlink(NativePath("../outside/secret.txt"), root + NativePath("/flink"))) {
    refused.insert(refused.end(), {"link/secret.txt", "flink"});
  } else {
    std::printf("links are not tested: this system makes none\n");
  }
#ifndef _WIN32  // no devices or pipes in the Windows file system
  // Reading /dev/zero never ends, and opening a pipe for reading normally blocks until a writer
  // comes, so the refusal has to come before any read.
  ASSERT_EQ(::symlink("/dev/zero", (root + NativePath("/zero")).c_str()), 0);
  ASSERT_EQ(::mkfifo((root + NativePath("/fifo")).c_str(), 0600), 0);
  refused.insert(refused.end(), {"zero", "fifo"});
#endif
  FileList list = {{"real.txt", {kAbc, 3}}};
  for (const std::string& key : refused) list[key] = {kAbc, 3};
  ScopedRecordingLogger log;
  const RebuiltList rebuilt = RebuildHashes(list, root, true);
  EXPECT_EQ(rebuilt.list, (FileList{{"real.txt", {kAbc, 3}}}));
  std::vector<std::string> failed, expected;
  for (const auto& record : log->WithMessage("failed to Hash")) failed.push_back(record.Field("file"));
  for (const std::string& key : refused) expected.push_back(dir / ("root/" + key));
  EXPECT_EQ(Sorted(failed), Sorted(expected));
}

TEST(RebuildSizesTest, RefreshesSizesAndKeepsHashes) {
  TempDir dir;
  WriteFile(dir / "grown.txt", "abcdef");
  WriteFile(dir / "outside.txt", "abc");
  const FileList list = {
      {"grown.txt", {kAbc, 3}},
      {"deleted.txt", {kAbc, 3}},
      {"../outside.txt", {kAbc, 3}},
  };
  const FileList before = list;
  ScopedRecordingLogger log;
  // The digest stays kAbc even though the six bytes no longer match it, since no content is hashed
  // here. An absent file keeps its entry with size 0, and so does the key outside the folder,
  // although that file has three bytes. None of this is logged.
  EXPECT_EQ(RebuildSizes(list, dir.path()), (FileList{
                                                {"grown.txt", {kAbc, 6}},
                                                {"deleted.txt", {kAbc, 0}},
                                                {"../outside.txt", {kAbc, 0}},
                                            }));
  EXPECT_EQ(list, before);
  EXPECT_TRUE(log->Records().empty());
}

// An entry goes only when its file is known to be absent, which includes a path that runs through
// a plain file. The looping link gives an error that does not prove absence, so it stays.
// "../root/missing.txt" leads to the same absent file as "missing.txt", yet it stays too, because
// it climbs out of the folder.
TEST(RemoveMissingTest, DropsOnlyEntriesWhoseFileIsAbsent) {
  TempDir dir;
  WriteFile(dir / "root/here.txt", "abc");
  WriteFile(dir / "root/plain", "abc");
  TF_SYMLINK_OR_SKIP("loop", dir / "root/loop");  // stat fails with ELOOP
  const FileList list = {
      {"here.txt", {kAbc, 3}},
      {"missing.txt", {kAbc, 3}},
      {"deleted-dir/x.txt", {kAbc, 3}},
      {"plain/below.txt", {kAbc, 3}},  // a file where a directory should be
      {"loop", {kAbc, 3}},
      {"../root/missing.txt", {kAbc, 3}},
  };
  const FileList before = list;
  ScopedRecordingLogger log;
  const FileList present = RemoveMissing(list, dir / "root");
  EXPECT_EQ(SortedKeys(present),
            (std::vector<std::string>{"../root/missing.txt", "here.txt", "loop"}));
  EXPECT_EQ(present.at("loop"), (FileEntry{kAbc, 3}));
  EXPECT_EQ(list, before);
  std::vector<std::string> removed;
  for (const auto& r : log->WithMessage("missing file removed from hashlist")) {
    EXPECT_EQ(r.level, log::Level::kInfo);
    removed.push_back(r.Field("path"));
  }
  EXPECT_EQ(Sorted(removed), Sorted({dir / "root/missing.txt", dir / "root/deleted-dir/x.txt",
                                     dir / "root/plain/below.txt"}));
  // The three removals are the whole log: entries kept despite an error or an outside path leave
  // no record.
  EXPECT_EQ(log->Records().size(), 3u);
}

}  // namespace
}  // namespace tf
