// Finds, in a client's old copy of a file, the blocks of the new file it
// already holds, at any offset: the old file is read once, a block-sized
// window rolled over it byte by byte where nothing matches and moved on by
// a whole block where something does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "internal/delta/block_index.h"
#include "internal/delta/block_sums.h"

namespace tf::delta {

/// Where each block of the new file can be copied from: an offset in the
/// old file, or -1 for a block that must be fetched.
struct BlockSources {
  std::vector<int64_t> old_offset;
  int64_t ReusedBytes(const BlockIndex& index) const;
};

class BlockMatcher {
 public:
  explicit BlockMatcher(const BlockIndex& index);
  /// The old file's next bytes, in order.
  void Feed(std::span<const std::byte> bytes);
  /// Every block found once the whole old file went through Feed.
  BlockSources Finish();

 private:
  bool MatchAt(const std::byte* window, int64_t old_offset);
  bool MayHold(uint32_t weak) const;
  void Scan(const std::byte* data, size_t size, int64_t data_offset, size_t stop);
  void CheckShortLastBlock(const std::byte* data, size_t size, int64_t data_offset);
  bool ShortLast() const;

  const BlockIndex& index_;
  uint32_t block_;
  std::vector<std::pair<uint32_t, uint32_t>> by_weak_;  // (weak, block), sorted
  std::vector<uint64_t> filter_;                          // bits of weak sums present
  int filter_shift_ = 0;
  BlockSources sources_;

  std::vector<std::byte> pending_;  // bytes the window has not passed, at most a block
  int64_t pending_offset_ = 0;      // old-file offset of pending_[0]
  size_t at_ = 0;                   // window start within the bytes being scanned
  bool rolling_ = false;            // `weak_` holds the window at `at_`
  bool looked_ = false;             // the window at `at_` was looked up
  RollingWeakSum weak_;
  // A short last block is looked for where the block before it was found
  // and at the old file's end.
  int64_t short_at_ = -1;           // old-file offset to look at, or -1
  std::vector<std::byte> tail_;     // the old file's last bytes
  int64_t old_size_ = 0;
};

}  // namespace tf::delta
