#include "platform/bulk_heap.h"

#include <cstddef>  // brings in the C library's identification

// Sanitizers bring their own allocator, which glibc's settings don't reach.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TF_SANITIZED_HEAP 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TF_SANITIZED_HEAP 1
#endif
#if defined(__GLIBC__) && !defined(TF_SANITIZED_HEAP)
#define TF_TUNE_GLIBC_HEAP 1
#endif

#if TF_TUNE_GLIBC_HEAP
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <cstdlib>
#include <mutex>

namespace tf::platform {

#if TF_TUNE_GLIBC_HEAP
namespace {

// Bursts below this gain too little to be worth touching the heap.
constexpr size_t kMinBurstBytes = size_t{32} << 20;
// Upper bound of one growth: a wrong estimate must not reserve the address
// space of a machine.
constexpr size_t kMaxBurstBytes = size_t{4} << 30;
// glibc's defaults, restored when the last scope ends.
constexpr int kDefaultTrimThreshold = 128 * 1024;
constexpr int kDefaultMmapMax = 65536;

std::mutex scopes_mutex;
int open_scopes = 0;

// Grows the main heap by `bytes` in one step and marks the new range for
// huge pages. With mmap switched off, a block this large can only come
// from the heap; freeing it again leaves the grown space at the top of the
// heap, where the burst's allocations are then carved from.
void GrowHeapForHugePages(size_t bytes) {
  void* block = std::malloc(bytes);
  if (block == nullptr) return;
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(block) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(page - 1);
  // Only advice: without transparent huge pages it fails and nothing
  // changes but the speed.
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  std::free(block);
}

}  // namespace

BulkAllocationScope::BulkAllocationScope(size_t expected_bytes) {
  if (expected_bytes < kMinBurstBytes) return;
  std::lock_guard lock(scopes_mutex);
  if (open_scopes++ == 0) {
    // The grown heap must outlive the frees of the burst (no trimming),
    // and the burst's larger blocks come from it too (no mmap).
    mallopt(M_TRIM_THRESHOLD, INT32_MAX);
    mallopt(M_MMAP_MAX, 0);
  }
  active_ = true;
  GrowHeapForHugePages(expected_bytes < kMaxBurstBytes ? expected_bytes : kMaxBurstBytes);
}

BulkAllocationScope::~BulkAllocationScope() {
  if (!active_) return;
  std::lock_guard lock(scopes_mutex);
  if (--open_scopes == 0) {
    mallopt(M_MMAP_MAX, kDefaultMmapMax);
    mallopt(M_TRIM_THRESHOLD, kDefaultTrimThreshold);
  }
}

#else

BulkAllocationScope::BulkAllocationScope(size_t) {}
BulkAllocationScope::~BulkAllocationScope() = default;

#endif

}  // namespace tf::platform
