/*
 * Backs the buffer with pages that VirtualAlloc reserves and commits in one call, so a shortage of
 * commit fails in Reserve and not at a later write. Release decommits finished pages while their
 * addresses stay reserved, and Reset gives back the whole reservation. A move leaves its source
 * null, so the block is freed once.
 */
#include "internal/lists/page_buffer.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <utility>

namespace tf::listcodec {
namespace {

constexpr size_t kPage = 4096;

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
      mapped_(std::exchange(other.mapped_, 0)) {}

PageBuffer& PageBuffer::operator=(PageBuffer&& other) noexcept {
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
  size_t begin = from <= data_ ? 0 : static_cast<size_t>(from - data_);
  size_t end = to <= data_ ? 0 : std::min(static_cast<size_t>(to - data_), mapped_);
  // Rounding inwards keeps partly covered pages: offsets 5000 to 13000 decommit only 8192 up to
  // 12288. Touching a decommitted page is an access violation.
  begin = (begin + kPage - 1) / kPage * kPage;
  end -= end % kPage;
  if (end > begin) ::VirtualFree(data_ + begin, end - begin, MEM_DECOMMIT);
}

void PageBuffer::Reset() {
  // MEM_RELEASE requires size 0 and the base address from VirtualAlloc; it also covers pages
  // Release has already decommitted.
  if (data_ != nullptr) ::VirtualFree(data_, 0, MEM_RELEASE);
  data_ = nullptr;
  size_ = mapped_ = 0;
}

}  // namespace tf::listcodec
