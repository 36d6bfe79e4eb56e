/*
 * Pins down which files a walk selects, how their paths are spelled, and the order and types the
 * platform walker reports underneath. The walks run on small real trees and collect what the
 * callback receives. Results are sorted or put in a map except where order itself is under test.
 */
#include "internal/tree/walk_rules.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/dir_walker.h"
#include "test_support.h"
#include "tree_test_support.h"

namespace tf {
namespace {

using tf::testing::Sorted;
using tf::testing::TempDir;
using tf::testing::WriteFile;

TEST(BeginsWithDotTest, Table) {
  EXPECT_TRUE(BeginsWithDot("."));
  EXPECT_TRUE(BeginsWithDot(".."));
  EXPECT_TRUE(BeginsWithDot(".git"));
  // An empty name has no first character to look at and must simply give false.
  EXPECT_FALSE(BeginsWithDot(""));
  EXPECT_FALSE(BeginsWithDot("b.c"));
  EXPECT_FALSE(BeginsWithDot("x."));
}

TEST(WalkSelectedFilesTest, PathsAreTheCleanedFolderJoinedWithTheNames) {
  TempDir dir;
  WriteFile(dir / "a/b/c.txt", "1");
  WriteFile(dir / "x.dat", "2");
  std::vector<std::string> paths;
  // The callback gets a view, so each path is copied into a string that can outlive the call.
  WalkSelectedFiles(dir.path(), [&](std::string_view path) { paths.emplace_back(path); });
  EXPECT_EQ(Sorted(paths), Sorted({dir / "a/b/c.txt", dir / "x.dat"}));
}

TEST(WalkDirectoryTest, DepthFirstOneSubtreeAtATime) {
  TempDir dir;
  for (const char* d : {"a", "b", "c"}) {
    for (const char* e : {"1", "2", "3"}) {
      WriteFile(dir / (std::string(d) + "/" + e + "/f"), "x");
      WriteFile(dir / (std::string(d) + "/" + e + ".txt"), "x");
    }
  }
  std::vector<std::string> order;
  platform::WalkDirectory(dir.path(), [&](const platform::DirEntry& entry) {
    order.emplace_back(entry.path);
    return true;
  });
  // The root, then three folders that each hold themselves, three subfolders, three .txt files and
  // three f files: 1 + 3 * 10 = 31.
  ASSERT_EQ(order.size(), 1u + 3 * (1 + 3 * 3));
  EXPECT_EQ(order.front(), dir.path());
  // Every directory's subtree is one unbroken run right after it.
  for (size_t i = 0; i < order.size(); ++i) {
    // The slash keeps siblings apart: without it "a/1" would also match "a/1.txt".
    const std::string prefix = order[i] + "/";
    // For a file the run is empty and ends at i + 1; for the root it covers all 31 entries.
    size_t end = i + 1;
    while (end < order.size() && order[end].starts_with(prefix)) ++end;
    for (size_t j = end; j < order.size(); ++j) {
      EXPECT_FALSE(order[j].starts_with(prefix)) << order[j] << " after the run of " << order[i];
    }
  }
}

TEST(WalkDirectoryTest, ReportsTheRootByItsLastElementAndEntryTypes) {
  TempDir dir;
  WriteFile(dir / "root/f", "x");
  TF_SYMLINK_OR_SKIP("f", dir / "root/l");
  std::map<std::string, platform::FileType> seen;
  platform::WalkDirectory(dir / "root", [&](const platform::DirEntry& entry) {
    seen[std::string(entry.name)] = entry.type;
    return true;
  });
  // The link is reported as a link, not as the regular file it points to.
  EXPECT_EQ(seen, (std::map<std::string, platform::FileType>{
                      {"root", platform::FileType::kDirectory},
                      {"f", platform::FileType::kRegular},
                      {"l", platform::FileType::kSymlink}}));
}

}  // namespace
}  // namespace tf
