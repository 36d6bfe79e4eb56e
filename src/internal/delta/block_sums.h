// The two checksums of a block and the rolling form of the weak one, with
// which a client slides a block-sized window over its old file one byte at
// a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "internal/delta/block_index.h"

namespace tf::delta {

/// Adler-32 and CRC-32 of `block`.
BlockSums SumsOf(std::span<const std::byte> block);

/// CRC-32 of `block` alone: where the weak sum is known already (a rolled
/// window), the block is not summed twice.
uint32_t StrongSumOf(std::span<const std::byte> block);

/// Adler-32 of a window of fixed length, moved on by one byte at a time.
class RollingWeakSum {
 public:
  explicit RollingWeakSum(uint32_t window);

  /// Starts over on `window` bytes.
  void Reset(const std::byte* window_start);
  /// Moves the window on by one byte: `out` leaves it, `in` joins it.
  void Roll(std::byte out, std::byte in);
  uint32_t value() const { return (s2_ << 16) | s1_; }

 private:
  uint32_t window_;
  uint32_t s1_ = 1;
  uint32_t s2_ = 0;
  uint32_t out_weight_[256];  // window * byte, modulo Adler's prime
};

/// Builds the index of one file from its bytes as they are read, so the
/// index costs no read of its own beside the digest's.
class BlockIndexBuilder {
 public:
  explicit BlockIndexBuilder(int64_t file_size);
  void Update(std::span<const std::byte> bytes);
  /// The index once every byte went through Update; `digest` is the file's.
  /// It describes the bytes seen, should the file have changed size meanwhile.
  BlockIndex Finish(const std::array<uint8_t, 16>& digest);

 private:
  BlockIndex index_;
  uint32_t filled_ = 0;  // bytes of the current block seen so far
  int64_t seen_ = 0;     // bytes of the file seen so far
  BlockSums current_{1, 0};
};

}  // namespace tf::delta
