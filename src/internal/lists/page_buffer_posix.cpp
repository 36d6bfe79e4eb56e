#include "internal/lists/page_buffer.h"

#include <errno.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <utility>

namespace tf::listcodec {
namespace {

size_t PageSize() {
  static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return page;
}

// Releasing in steps of this size keeps the number of system calls small.
constexpr size_t kReleaseStep = size_t{4} << 20;

}  // namespace

Result<PageBuffer> PageBuffer::Reserve(size_t size) {
  PageBuffer buffer;
  if (size == 0) return buffer;
  const size_t page = PageSize();
  const size_t mapped = (size + page - 1) / page * page;
  void* p = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) {
    return Fail(ErrorCode::kIo, "list file: cannot reserve " + std::to_string(size) +
                                    " bytes of memory", errno);
  }
  buffer.data_ = static_cast<uint8_t*>(p);
  buffer.size_ = size;
  buffer.mapped_ = mapped;
  return buffer;
}

PageBuffer::PageBuffer(PageBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)),
      released_(std::exchange(other.released_, 0)) {}

PageBuffer& PageBuffer::operator=(PageBuffer&& other) noexcept {
  if (this != &other) {
    Reset();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
    released_ = std::exchange(other.released_, 0);
  }
  return *this;
}

PageBuffer::~PageBuffer() { Reset(); }

void PageBuffer::ReleaseBefore(const uint8_t* upto) {
  if (data_ == nullptr || upto <= data_) return;
  size_t end = static_cast<size_t>(upto - data_);
  if (end > mapped_) end = mapped_;
  end -= end % PageSize();
  if (end < released_ + kReleaseStep && end != mapped_) return;
  if (end <= released_) return;
  // MADV_DONTNEED drops the pages now; touching them again would give
  // zeros, which the contract rules out.
  ::madvise(data_ + released_, end - released_, MADV_DONTNEED);
  released_ = end;
}

void PageBuffer::Reset() {
  if (data_ != nullptr) ::munmap(data_, mapped_);
  data_ = nullptr;
  size_ = mapped_ = released_ = 0;
}

}  // namespace tf::listcodec
