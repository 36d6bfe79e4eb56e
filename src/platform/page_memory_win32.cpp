#include "platform/page_memory.h"

#include <windows.h>

#include <string>

namespace tf::platform::pages {

size_t PageSize() { return 4096; }

Result<uint8_t*> Map(size_t bytes) {
  void* p = ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (p == nullptr) {
    return Fail(ErrorCode::kIo, "list file: cannot reserve " + std::to_string(bytes) +
                                    " bytes of memory", static_cast<int>(::GetLastError()));
  }
  return static_cast<uint8_t*>(p);
}

void Drop(uint8_t* at, size_t bytes) { ::VirtualFree(at, bytes, MEM_DECOMMIT); }

// Committed pages are backed when first written; nothing is gained by
// doing that on another thread here.
void Populate(uint8_t*, size_t) {}

void Unmap(uint8_t* at, size_t) { ::VirtualFree(at, 0, MEM_RELEASE); }

}  // namespace tf::platform::pages
