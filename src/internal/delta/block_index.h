// The block index of a published file: what a client needs to find, in its
// own old copy, the blocks of the new file it already has. It travels
// beside the list (`<list file>.blocks/<key>.blk`) and is trusted for
// nothing but saving bandwidth: the file that is put together from it is
// still checked against the list's digest.
//
// Layout (little-endian), 40 bytes of header then one record per block:
//   "tfblocks"        8  magic
//   version           1  1
//   weak bytes        1  4  (Adler-32 of the block: cheap to roll by a byte)
//   strong bytes      1  4  (CRC-32 of the block: tells the weak hits apart)
//   reserved          1  0
//   block size        4  a power of two, 4 KiB and up
//   file size         8
//   file digest      16  the MD5 the list gives the file
//   per block         8  weak, strong; the last block may be short
// 8 bytes per 4 KiB block keep the index under 0.2% of the file.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tf::delta {

struct BlockSums {
  uint32_t weak = 0;
  uint32_t strong = 0;
  bool operator==(const BlockSums&) const = default;
};

struct BlockIndex {
  uint32_t block_size = 0;
  int64_t file_size = 0;
  std::array<uint8_t, 16> digest{};  // MD5 of the file
  std::vector<BlockSums> blocks;

  /// Bytes of block `i` (the last one may be short).
  uint32_t BlockLength(size_t i) const;
  bool operator==(const BlockIndex&) const = default;
};

/// Files smaller than this get no index: a whole download costs little.
inline constexpr int64_t kMinIndexedFileSize = int64_t{1} << 20;

/// The block size for a file of `file_size` bytes: 4 KiB, doubled for very
/// large files so that no index holds more than 2^22 blocks.
uint32_t BlockSizeFor(int64_t file_size);

/// Number of blocks of `block_size` that cover `file_size` bytes.
size_t BlockCount(int64_t file_size, uint32_t block_size);

std::string EncodeBlockIndex(const BlockIndex& index);

/// Parses an index body; anything that is not exactly the layout above
/// fails with kCorrupt.
[[nodiscard]] Result<BlockIndex> DecodeBlockIndex(std::string_view body);

/// Whether an index body of `body_size` bytes may be taken for a file
/// listed with `listed_size` bytes: at most 1% of it plus 64 KiB, so a
/// forged index can't cost more than a sliver of the file it stands for.
bool IndexSizeAcceptable(int64_t body_size, int64_t listed_size);

/// The 16 bytes of a digest given as 32 hex digits; nothing for other text.
[[nodiscard]] Result<std::array<uint8_t, 16>> DigestBytes(std::string_view hex);

}  // namespace tf::delta
