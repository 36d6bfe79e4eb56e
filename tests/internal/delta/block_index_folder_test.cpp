// Publishing block indexes: a file hashed and indexed in one read, and the
// index folder beside a list kept to exactly the indexed keys.
#include "internal/delta/block_index_folder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "byte_strings.h"
#include "internal/delta/block_sums.h"
#include "internal/delta/indexed_hash.h"
#include "platform/fs.h"
#include "test_support.h"

namespace tf::delta {
namespace {

using testing::AsBytes;
using testing::TempDir;

TEST(HashAndIndexFile, LargeFilesGetTheirIndexFromTheSameBytesAsTheirDigest) {
  TempDir dir;
  std::mt19937 random(31);
  const std::string large = testing::RandomBytes(kMinIndexedFileSize + 5000, random);
  const std::string small = testing::RandomBytes(kMinIndexedFileSize - 1, random);
  testing::WriteFile(dir / "large.bin", large);
  testing::WriteFile(dir / "small.bin", small);

  for (const std::string name : {"large.bin", "small.bin"}) {
    const std::string path = dir / name;
    const auto indexed = HashAndIndexFile(ProbeTarget{path});
    ASSERT_TRUE(indexed) << indexed.error().message;
    const auto plain = HashFileAndSize(ProbeTarget{path});
    ASSERT_TRUE(plain);
    EXPECT_EQ(indexed->hashed, *plain) << name;
    EXPECT_EQ(indexed->index.has_value(), name == "large.bin");
  }
  const auto indexed = HashAndIndexFile(ProbeTarget{dir / "large.bin"});
  BlockIndexBuilder builder(static_cast<int64_t>(large.size()));
  builder.Update(AsBytes(large));
  EXPECT_EQ(*indexed->index, builder.Finish(*DigestBytes(indexed->hashed.hash)));

  const auto missing = HashAndIndexFile(ProbeTarget{dir / "missing.bin"});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().IsNotFound());
}

TEST(WriteBlockIndexes, WritesTheIndexedKeysAndPrunesOnlyStaleIndexes) {
  TempDir dir;
  const std::string list = dir / "rel.nfo";
  BlockIndexBuilder builder(10);
  builder.Update(AsBytes("0123456789"));
  const BlockIndex index = builder.Finish({7});

  const auto first = WriteBlockIndexes(list, {{"a.bin", index}, {"sub/b.bin", index}});
  EXPECT_EQ(first.written, 2);
  EXPECT_EQ(first.removed, 0);
  const auto stored = DecodeBlockIndex(testing::ReadFile(*BlockIndexPath(list, "sub/b.bin")));
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, index);

  // Something of the publisher's own in the folder stays.
  testing::WriteFile(BlockIndexFolder(list) + "/notes.txt", "mine");
  const auto second = WriteBlockIndexes(list, {{"a.bin", index}});
  EXPECT_EQ(second.written, 1);
  EXPECT_EQ(second.removed, 1);
  EXPECT_TRUE(testing::Exists(*BlockIndexPath(list, "a.bin")));
  EXPECT_FALSE(testing::Exists(*BlockIndexPath(list, "sub/b.bin")));
  EXPECT_TRUE(testing::Exists(BlockIndexFolder(list) + "/notes.txt"));

  // A key that would leave the folder is refused and written nowhere.
  testing::ScopedRecordingLogger log;
  const auto hostile = WriteBlockIndexes(list, {{"../escape.bin", index}});
  EXPECT_EQ(hostile.written, 0);
  EXPECT_EQ(log->Count("failed to write block index"), 1u);
  EXPECT_FALSE(testing::Exists(dir / "escape.bin.blk"));
  EXPECT_FALSE(testing::Exists(*BlockIndexPath(list, "a.bin"))) << "pruned: no longer indexed";
}

}  // namespace
}  // namespace tf::delta
