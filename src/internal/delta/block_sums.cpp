/*
 * Computes a block's weak and strong sums in three ways: at once over a whole block, rolled along
 * a window byte by byte, or carried on across pieces of any size to build a file's index. All
 * three start Adler-32 at 1 and CRC-32 at 0, which is what makes their results comparable.
 */
#include "internal/delta/block_sums.h"

#include <libdeflate.h>

namespace tf::delta {
namespace {

constexpr uint32_t kAdlerPrime = 65521;

}  // namespace

BlockSums SumsOf(std::span<const std::byte> block) {
  return {libdeflate_adler32(1, block.data(), block.size()), StrongSumOf(block)};
}

uint32_t StrongSumOf(std::span<const std::byte> block) {
  return libdeflate_crc32(0, block.data(), block.size());
}

RollingWeakSum::RollingWeakSum(uint32_t window) : window_(window) {
  const uint64_t weight = window % kAdlerPrime;
  // Worked out once per byte value, so that Roll needs a lookup and no multiplication.
  for (uint32_t b = 0; b < 256; ++b) out_weight_[b] = static_cast<uint32_t>((weight * b) % kAdlerPrime);
}

void RollingWeakSum::Reset(const std::byte* window_start) {
  const uint32_t adler = libdeflate_adler32(1, window_start, window_);
  s1_ = adler & 0xFFFF;
  s2_ = adler >> 16;
}

// With s1 = 1 + sum of the window's bytes and s2 = the sum of s1 after each
// byte, moving on by one byte gives s1' = s1 - out + in and
// s2' = s2 + s1' - 1 - window * out, all modulo the prime.
void RollingWeakSum::Roll(std::byte out, std::byte in) {
  const uint32_t o = static_cast<uint8_t>(out);
  const uint32_t i = static_cast<uint8_t>(in);
  // The prime is added before subtracting so that the unsigned value can't wrap: 1 + 65521 - 255 +
  // 0 stays positive.
  s1_ = (s1_ + kAdlerPrime - o + i) % kAdlerPrime;
  // Needs the s1_ just updated. For a window of one byte going from 5 to 7, s1 goes from 6 to 8
  // and s2 from 6 to 6 + 8 - 1 - 5 = 8.
  s2_ = (s2_ + s1_ + 2 * kAdlerPrime - 1 - out_weight_[o]) % kAdlerPrime;
}

BlockIndexBuilder::BlockIndexBuilder(int64_t file_size) {
  index_.block_size = BlockSizeFor(file_size);
  index_.file_size = file_size;
  index_.blocks.reserve(BlockCount(file_size, index_.block_size));
}

void BlockIndexBuilder::Update(std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    // Never crosses a block's end: with blocks of 4 bytes, a piece of 6 is taken as 4 and 2.
    const size_t take = std::min<size_t>(bytes.size(), index_.block_size - filled_);
    current_.weak = libdeflate_adler32(current_.weak, bytes.data(), take);
    current_.strong = libdeflate_crc32(current_.strong, bytes.data(), take);
    filled_ += static_cast<uint32_t>(take);
    seen_ += static_cast<int64_t>(take);
    bytes = bytes.subspan(take);
    if (filled_ == index_.block_size) {
      index_.blocks.push_back(current_);
      current_ = {1, 0};
      filled_ = 0;
    }
  }
}

BlockIndex BlockIndexBuilder::Finish(const std::array<uint8_t, 16>& digest) {
  // The short last block; an empty file gets no block at all.
  if (filled_ > 0) index_.blocks.push_back(current_);
  filled_ = 0;
  current_ = {1, 0};
  index_.digest = digest;
  index_.file_size = seen_;
  return std::move(index_);
}

}  // namespace tf::delta
