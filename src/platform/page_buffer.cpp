/*
 * Owns one page mapping at a time: Reserve makes it, moves hand it on, and Reset, which the
 * destructor calls, unmaps it. Release and PopulateBeside work on parts of it without changing
 * what is owned.
 */
#include "platform/page_buffer.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "platform/page_memory.h"

namespace tf::platform {

Result<PageBuffer> PageBuffer::Reserve(size_t size) {
  PageBuffer buffer;
  if (size == 0) return buffer;
  const size_t page = pages::PageSize();
  // Rounds up to whole pages: with 4096-byte pages, 5000 becomes 8192.
  const size_t mapped = (size + page - 1) / page * page;
  TF_TRY_ASSIGN(buffer.data_, pages::Map(mapped));
  buffer.size_ = size;
  buffer.mapped_ = mapped;
  return buffer;
}

PageBuffer::PageBuffer(PageBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

PageBuffer& PageBuffer::operator=(PageBuffer&& other) noexcept {
  if (this != &other) {
    Reset();
    // The source is left empty, so its destructor doesn't unmap the pages now owned here.
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
  }
  return *this;
}

PageBuffer::~PageBuffer() { Reset(); }

void PageBuffer::Release(const uint8_t* from, const uint8_t* to) const {
  if (data_ == nullptr) return;
  const size_t page = pages::PageSize();
  size_t begin = from <= data_ ? 0 : static_cast<size_t>(from - data_);
  size_t end = to <= data_ ? 0 : std::min(static_cast<size_t>(to - data_), mapped_);
  // Rounds inwards to spare bytes outside the range: with 4096-byte pages, offsets 100 to 9000
  // drop only 4096 to 8192.
  begin = (begin + page - 1) / page * page;
  end -= end % page;
  if (end > begin) pages::Drop(data_ + begin, end - begin);
}

namespace {

// Below this the helper thread costs more than the faults it saves.
constexpr size_t kPopulateBesideFrom = size_t{4} << 20;

}  // namespace

std::jthread PageBuffer::PopulateBeside(size_t bytes) const {
  bytes = std::min(bytes, mapped_);
  if (bytes < kPopulateBesideFrom) return {};
  try {
    // Captures the address and not this, so the thread doesn't depend on where the PageBuffer
    // object lives.
    return std::jthread([at = data_, bytes] { pages::Populate(at, bytes); });
  } catch (const std::system_error&) {
    return {};  // the filling thread backs the pages as it writes
  }
}

void PageBuffer::Reset() {
  if (data_ != nullptr) pages::Unmap(data_, mapped_);
  data_ = nullptr;
  size_ = mapped_ = 0;
}

}  // namespace tf::platform
