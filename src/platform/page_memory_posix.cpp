#include "platform/page_memory.h"

#include <errno.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

namespace tf::platform::pages {
namespace {

// Huge pages turn the thousands of page faults of filling a large buffer
// into a handful; small buffers gain nothing from them.
constexpr size_t kHugePageWorthwhile = size_t{8} << 20;

}  // namespace

size_t PageSize() {
  static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return page;
}

Result<uint8_t*> Map(size_t bytes) {
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                   -1, 0);
  if (p == MAP_FAILED) {
    return Fail(ErrorCode::kIo, "list file: cannot reserve " + std::to_string(bytes) +
                                    " bytes of memory", errno);
  }
  if (bytes >= kHugePageWorthwhile) ::madvise(p, bytes, MADV_HUGEPAGE);
  return static_cast<uint8_t*>(p);
}

// MADV_DONTNEED drops the pages at once; touching them again would give
// zeros, which the contract rules out.
void Drop(uint8_t* at, size_t bytes) { ::madvise(at, bytes, MADV_DONTNEED); }

// Kernels before 5.14 refuse the advice: the pages are then backed when
// first written, as without it.
void Populate(uint8_t* at, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  ::madvise(at, bytes, MADV_POPULATE_WRITE);
#else
  (void)at;
  (void)bytes;
#endif
}

void Unmap(uint8_t* at, size_t bytes) { ::munmap(at, bytes); }

}  // namespace tf::platform::pages
