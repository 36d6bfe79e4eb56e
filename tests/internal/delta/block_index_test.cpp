// The block index: its bytes, what it refuses, and building it from a
// file's bytes read in any pieces.
#include "internal/delta/block_index.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "internal/delta/block_sums.h"

#include "byte_strings.h"
namespace tf::delta {
namespace {

using testing::AsBytes;

// Checks the block index on seeded random bytes, so each run sees the same data. IndexOf gives the
// builder the file's size, feeds it the bytes piece by piece and finishes it; the resulting index
// is then compared with sums taken directly, or encoded and decoded again. Damaged encodings must
// be refused as corrupt. The rolling weak sum is held to the same direct sums, window by window.
std::string RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  return testing::RandomBytes(size, random);
}

// The piece must be above zero, or the loop would never advance. substr cuts the last piece to
// what is left, and an empty file goes straight to Finish. The digest is fixed, so two indexes of
// one file can differ only through their pieces.
BlockIndex IndexOf(std::string_view file, size_t piece) {
  BlockIndexBuilder builder(static_cast<int64_t>(file.size()));
  for (size_t at = 0; at < file.size(); at += piece) builder.Update(AsBytes(file.substr(at, piece)));
  return builder.Finish({1, 2, 3});
}

TEST(BlockIndex, BuiltInAnyPiecesHoldsEachBlocksSums) {
  // 12388 bytes make three full blocks and a last one of 100 bytes.
  const std::string file = RandomBytes(3 * 4096 + 100, 1);
  const BlockIndex index = IndexOf(file, 4096);
  ASSERT_EQ(index.block_size, 4096u);
  ASSERT_EQ(index.blocks.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(index.blocks[i], SumsOf(AsBytes(std::string_view(file).substr(i * 4096, index.BlockLength(i)))));
  }
  EXPECT_EQ(index.BlockLength(3), 100u);
  // The pieces run from single bytes, through one byte less than a block and one that straddles
  // block ends, to the whole file in one Update.
  for (size_t piece : {1u, 7u, 4095u, 5000u, 100000u}) EXPECT_EQ(IndexOf(file, piece), index) << piece;
}

TEST(BlockIndex, RoundTripsAndStaysUnderAFifthOfAPercent) {
  const std::string file = RandomBytes((1 << 20) + 12345, 2);
  const BlockIndex index = IndexOf(file, 65536);
  const std::string body = EncodeBlockIndex(index);
  // The file has 1060921 bytes in 260 blocks, so the body may take at most 2121 bytes, a little
  // over 8 for each block.
  EXPECT_LT(body.size() * 500, file.size()) << body.size();
  const auto decoded = DecodeBlockIndex(body);
  ASSERT_TRUE(decoded) << decoded.error().message << " " << body.size();
  EXPECT_EQ(*decoded, index);
}

TEST(BlockIndex, LargeFilesGetLargerBlocks) {
  EXPECT_EQ(BlockSizeFor(1 << 20), 4096u);
  EXPECT_EQ(BlockSizeFor(int64_t{16} << 30), 4096u);
  // The limit is inclusive: exactly 16 GiB keeps 4096, and one byte more doubles the block.
  EXPECT_EQ(BlockSizeFor((int64_t{16} << 30) + 1), 8192u);
}

TEST(BlockIndex, RefusesWhatIsNotExactlyAnIndex) {
  const std::string good = EncodeBlockIndex(IndexOf(RandomBytes(10000, 3), 4096));
  // Changes one byte in a copy, so the length stays right and good stays whole for the next case.
  auto with = [&](size_t at, char value) {
    std::string body = good;
    body[at] = value;
    return body;
  };
  const struct {
    const char* what;
    std::string body;
  } cases[] = {
      {"empty", ""},
      {"header cut", good.substr(0, 20)},
      {"magic", with(0, 'T')},
      {"version", with(8, 2)},
      {"checksum lengths", with(10, 8)},
      {"block size not a power of two", with(13, 0x11)},
      {"block size too small", with(13, 0x01)},
      {"a record short", good.substr(0, good.size() - 1)},
      {"a record too many", good + std::string(8, '\0')},
      {"file size beyond the records", with(17, 0x7F)},
  };
  for (const auto& c : cases) {
    const auto decoded = DecodeBlockIndex(c.body);
    ASSERT_FALSE(decoded) << c.what;
    EXPECT_EQ(decoded.error().code, ErrorCode::kCorrupt) << c.what;
  }
}

TEST(BlockIndex, AnIndexMayCostOnePercentOfItsFilePlus64KiB) {
  EXPECT_TRUE(IndexSizeAcceptable(65536, 0));
  EXPECT_FALSE(IndexSizeAcceptable(65537, 0));
  // One percent of 1000000 is 10000, so 75536 bytes are still accepted and 75537 are not.
  EXPECT_TRUE(IndexSizeAcceptable(65536 + 10000, 1000000));
  EXPECT_FALSE(IndexSizeAcceptable(65536 + 10001, 1000000));
}

TEST(BlockIndex, DigestBytesFromHex) {
  const auto bytes = DigestBytes("900150983cd24fb0d6963f7d28e17f72");
  ASSERT_TRUE(bytes);
  EXPECT_EQ((*bytes)[0], 0x90);
  EXPECT_EQ((*bytes)[15], 0x72);
  EXPECT_FALSE(DigestBytes("900150983cd24fb0d6963f7d28e17f7"));
  // Still 32 characters long, so it is the g that must be refused, not the length.
  EXPECT_FALSE(DigestBytes("g00150983cd24fb0d6963f7d28e17f72"));
}

TEST(RollingWeakSum, EqualsTheSumOfEachWindowItPasses) {
  const std::string data = RandomBytes(20000, 4);
  for (uint32_t window : {1u, 16u, 4096u}) {
    RollingWeakSum rolling(window);
    rolling.Reset(AsBytes(data).data());
    // Roll needs the byte just past the window, so at + window must stay a valid index.
    for (size_t at = 0; at + window < data.size(); ++at) {
      ASSERT_EQ(rolling.value(), SumsOf(AsBytes(std::string_view(data).substr(at, window))).weak)
          << "window " << window << " at " << at;
      rolling.Roll(AsBytes(data)[at], AsBytes(data)[at + window]);
    }
  }
  // All bytes 0xFF: the sums wrap around the prime at once.
  const std::string ones(9000, '\xFF');
  RollingWeakSum rolling(4096);
  rolling.Reset(AsBytes(ones).data());
  rolling.Roll(std::byte{0xFF}, std::byte{0});
  std::string shifted(ones.substr(1, 4095));
  shifted += '\0';
  EXPECT_EQ(rolling.value(), SumsOf(AsBytes(shifted)).weak);
}

}  // namespace
}  // namespace tf::delta
