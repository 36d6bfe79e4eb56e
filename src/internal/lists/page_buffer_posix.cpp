/*
 * Keeps a large byte buffer in private anonymous pages mapped straight from the kernel, so
 * physical memory is taken as pages are first touched and can be handed back piecemeal. Reserve
 * makes the mapping, Release drops whole pages the caller has finished with, and Reset unmaps the
 * rest on destruction or move assignment. A move empties its source, so one object at a time owns
 * a mapping.
 */
#include "internal/lists/page_buffer.h"

#include <errno.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>

namespace tf::listcodec {
namespace {

size_t PageSize() {
  static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return page;
}

// Huge pages turn the thousands of page faults of filling a large buffer
// into a handful; small buffers gain nothing from them.
constexpr size_t kHugePageWorthwhile = size_t{8} << 20;

}  // namespace

Result<PageBuffer> PageBuffer::Reserve(size_t size) {
  PageBuffer buffer;
  if (size == 0) return buffer;
  const size_t page = PageSize();
  // Rounds up to whole pages: with 4096-byte pages, 5000 bytes map 8192.
  const size_t mapped = (size + page - 1) / page * page;
  void* p = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) {
    return Fail(ErrorCode::kIo, "list file: cannot reserve " + std::to_string(size) +
                                    " bytes of memory", errno);
  }
  // Only a hint, so its result is ignored: ordinary pages serve as well.
  if (mapped >= kHugePageWorthwhile) ::madvise(p, mapped, MADV_HUGEPAGE);
  buffer.data_ = static_cast<uint8_t*>(p);
  buffer.size_ = size;
  buffer.mapped_ = mapped;
  return buffer;
}

PageBuffer::PageBuffer(PageBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

PageBuffer& PageBuffer::operator=(PageBuffer&& other) noexcept {
  // Without this test a self-move would unmap the buffer it should keep.
  if (this != &other) {
    Reset();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
  }
  return *this;
}

PageBuffer::~PageBuffer() { Reset(); }

void PageBuffer::Release(const uint8_t* from, const uint8_t* to) const {
  if (data_ == nullptr) return;
  const size_t page = PageSize();
  size_t begin = from <= data_ ? 0 : static_cast<size_t>(from - data_);
  size_t end = to <= data_ ? 0 : std::min(static_cast<size_t>(to - data_), mapped_);
  // The start rounds up and the end down, sparing pages shared with bytes outside the range: with
  // 4096-byte pages, offsets 5000 to 13000 drop only 8192 up to 12288.
  begin = (begin + page - 1) / page * page;
  end -= end % page;
  // MADV_DONTNEED drops the pages at once; touching them again would give
  // zeros, which the contract rules out.
  if (end > begin) ::madvise(data_ + begin, end - begin, MADV_DONTNEED);
}


void PageBuffer::Reset() {
  if (data_ != nullptr) ::munmap(data_, mapped_);
  data_ = nullptr;
  size_ = mapped_ = 0;
}

}  // namespace tf::listcodec
