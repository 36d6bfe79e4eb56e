#include "internal/delta/block_match.h"

#include <algorithm>
#include <bit>

namespace tf::delta {

int64_t BlockSources::ReusedBytes(const BlockIndex& index) const {
  int64_t reused = 0;
  for (size_t i = 0; i < old_offset.size(); ++i) {
    if (old_offset[i] >= 0) reused += index.BlockLength(i);
  }
  return reused;
}

BlockMatcher::BlockMatcher(const BlockIndex& index)
    : index_(index), block_(index.block_size), weak_(index.block_size) {
  sources_.old_offset.assign(index.blocks.size(), -1);
  // A short last block is not looked for by the window (see ShortLast).
  const size_t full = index.blocks.size() - (ShortLast() ? 1 : 0);
  by_weak_.reserve(full);
  for (size_t i = 0; i < full; ++i) by_weak_.emplace_back(index.blocks[i].weak, static_cast<uint32_t>(i));
  std::sort(by_weak_.begin(), by_weak_.end());
  // A bit per weak sum (at about 16 bits per block) turns away most windows
  // before the sorted table is searched.
  const int bits = std::max(16, static_cast<int>(std::bit_width(std::max<size_t>(full, 1))) + 4);
  filter_.assign((size_t{1} << bits) / 64, 0);
  filter_shift_ = 64 - bits;
  for (const auto& [weak, block] : by_weak_) {
    const uint64_t slot = (weak * 0x9E3779B97F4A7C15ull) >> filter_shift_;
    filter_[slot / 64] |= uint64_t{1} << (slot % 64);
  }
}

bool BlockMatcher::MayHold(uint32_t weak) const {
  const uint64_t slot = (weak * 0x9E3779B97F4A7C15ull) >> filter_shift_;
  return (filter_[slot / 64] >> (slot % 64)) & 1;
}

bool BlockMatcher::MatchAt(const std::byte* window, int64_t old_offset) {
  const uint32_t weak = weak_.value();
  if (!MayHold(weak)) return false;
  auto range = std::equal_range(by_weak_.begin(), by_weak_.end(), std::pair<uint32_t, uint32_t>{weak, 0},
                                [](const auto& a, const auto& b) { return a.first < b.first; });
  if (range.first == range.second) return false;
  // The rolled sum is the window's Adler-32 exactly: only the strong sum
  // is left to take.
  const BlockSums sums{weak, StrongSumOf({window, block_})};
  bool matched = false;
  // Blocks of equal content (runs of zeros, say) are all found at once.
  const size_t before_short = index_.blocks.size() - 2;  // used only when the last block is short
  for (auto it = range.first; it != range.second; ++it) {
    if (index_.blocks[it->second] != sums) continue;
    matched = true;
    if (sources_.old_offset[it->second] < 0) sources_.old_offset[it->second] = old_offset;
    if (ShortLast() && it->second == before_short) short_at_ = old_offset + block_;
  }
  return matched;
}

void BlockMatcher::Feed(std::span<const std::byte> bytes) {
  old_size_ += static_cast<int64_t>(bytes.size());
  // Keep the last block's worth of the old file for the short last block.
  tail_.insert(tail_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(
                                                 bytes.size() > block_ ? bytes.size() - block_ : 0),
               bytes.end());
  if (tail_.size() > block_) tail_.erase(tail_.begin(), tail_.end() - block_);

  // The window runs over the bytes where they are: only windows that start
  // in what the last piece left (at most a block) are run over a copy of
  // that and the new piece's first block, so the old file is not copied
  // through a buffer of its own, a memory pass beside the read.
  const size_t kept = pending_.size();
  if (kept > 0) {
    const size_t joined = std::min<size_t>(bytes.size(), block_);
    pending_.insert(pending_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(joined));
    Scan(pending_.data(), pending_.size(), pending_offset_, kept);
    if (at_ < kept) {
      // A piece shorter than a block: all of it is in pending_ now.
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at_));
      pending_offset_ += static_cast<int64_t>(at_);
      at_ = 0;
      return;
    }
    at_ -= kept;
  }
  const int64_t bytes_offset = pending_offset_ + static_cast<int64_t>(kept);
  Scan(bytes.data(), bytes.size(), bytes_offset, bytes.size());
  // What the window has passed is done with.
  pending_.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at_), bytes.end());
  pending_offset_ = bytes_offset + static_cast<int64_t>(at_);
  at_ = 0;
}

// Moves the window from `at_` on over `data` (the old file's bytes from
// `data_offset`) until it starts at or past `stop` or runs out of bytes.
void BlockMatcher::Scan(const std::byte* data, size_t size, int64_t data_offset, size_t stop) {
  for (;;) {
    CheckShortLastBlock(data, size, data_offset);
    if (at_ >= stop || at_ + block_ > size) break;
    if (!rolling_) {
      weak_.Reset(data + at_);
      rolling_ = true;
      looked_ = false;
    }
    if (!looked_) {
      if (MatchAt(data + at_, data_offset + static_cast<int64_t>(at_))) {
        at_ += block_;
        rolling_ = false;
        continue;
      }
      looked_ = true;
    }
    if (at_ + block_ >= size) break;  // rolling on needs the next byte
    weak_.Roll(data[at_], data[at_ + block_]);
    ++at_;
    looked_ = false;
  }
}

bool BlockMatcher::ShortLast() const {
  return !index_.blocks.empty() && index_.BlockLength(index_.blocks.size() - 1) < block_;
}

// The window never passes `short_at_` before its bytes were all there: it
// stands at that offset right after the match that set it, and rolls on
// only with a whole block beyond it.
void BlockMatcher::CheckShortLastBlock(const std::byte* data, size_t size, int64_t data_offset) {
  if (short_at_ < 0) return;
  const size_t last = index_.blocks.size() - 1;
  const uint32_t length = index_.BlockLength(last);
  const int64_t from = short_at_ - data_offset;
  if (from < 0 || static_cast<size_t>(from) + length > size) return;
  if (sources_.old_offset[last] < 0 && SumsOf({data + from, length}) == index_.blocks[last]) {
    sources_.old_offset[last] = short_at_;
  }
  short_at_ = -1;
}

BlockSources BlockMatcher::Finish() {
  CheckShortLastBlock(pending_.data(), pending_.size(), pending_offset_);
  if (ShortLast()) {
    const size_t last = index_.blocks.size() - 1;
    const uint32_t length = index_.BlockLength(last);
    if (sources_.old_offset[last] < 0 && tail_.size() >= length) {
      const std::span<const std::byte> end(tail_.data() + tail_.size() - length, length);
      if (SumsOf(end) == index_.blocks[last]) sources_.old_offset[last] = old_size_ - length;
    }
  }
  return std::move(sources_);
}

}  // namespace tf::delta
