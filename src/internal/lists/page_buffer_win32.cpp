#include "internal/lists/page_buffer.h"

#include <windows.h>

#include <string>
#include <utility>

namespace tf::listcodec {
namespace {

constexpr size_t kPage = 4096;
constexpr size_t kReleaseStep = size_t{4} << 20;

}  // namespace

Result<PageBuffer> PageBuffer::Reserve(size_t size) {
  PageBuffer buffer;
  if (size == 0) return buffer;
  const size_t mapped = (size + kPage - 1) / kPage * kPage;
  void* p = ::VirtualAlloc(nullptr, mapped, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (p == nullptr) {
    return Fail(ErrorCode::kIo, "list file: cannot reserve " + std::to_string(size) +
                                    " bytes of memory", static_cast<int>(::GetLastError()));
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
  end -= end % kPage;
  if (end < released_ + kReleaseStep && end != mapped_) return;
  if (end <= released_) return;
  ::VirtualFree(data_ + released_, end - released_, MEM_DECOMMIT);
  released_ = end;
}

void PageBuffer::Reset() {
  if (data_ != nullptr) ::VirtualFree(data_, 0, MEM_RELEASE);
  data_ = nullptr;
  size_ = mapped_ = released_ = 0;
}

}  // namespace tf::listcodec
