#include "internal/lists/key_arena.h"

#include <algorithm>
#include <new>

namespace tf {
namespace {

// Blocks double from the first to the largest regular size; a larger
// reservation gets a block of its own size.
constexpr size_t kFirstBlockBytes = size_t{4} << 10;
constexpr size_t kLargestRegularBlockBytes = size_t{64} << 20;

}  // namespace

void KeyArena::Reserve(size_t bytes) {
  if (bytes <= static_cast<size_t>(limit_ - cursor_)) return;
  const size_t last = blocks_.empty() ? 0 : blocks_.back().size();
  const size_t regular = std::clamp(last * 2, kFirstBlockBytes, kLargestRegularBlockBytes);
  auto block = platform::PageBuffer::Reserve(std::max(bytes, regular));
  if (!block) throw std::bad_alloc();
  cursor_ = block->data();
  limit_ = cursor_ + block->size();
  blocks_.push_back(std::move(*block));
}

}  // namespace tf
