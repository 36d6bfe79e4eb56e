// Preparing the heap for a burst of many small allocations.
//
// Loading a large list makes millions of small allocations (a node and a
// couple of strings per entry) that together fill hundreds of MB, and on
// small virtual machines the page faults of that memory can cost more
// than decoding it. Where the C library allows it, the heap is grown once
// for the whole burst and backed by huge pages, so the list fills it with
// a few hundred faults instead of tens of thousands.
#pragma once

#include <cstddef>

namespace tf::platform {

/// While alive, allocations of about `expected_bytes` in total that this
/// thread is about to make come from heap memory grown for them up front
/// and backed by huge pages where available. Nothing changes about what
/// allocation returns or how memory is freed; without support (or for
/// small bursts) this does nothing. Scopes may overlap across threads.
class BulkAllocationScope {
 public:
  explicit BulkAllocationScope(size_t expected_bytes);
  ~BulkAllocationScope();
  BulkAllocationScope(const BulkAllocationScope&) = delete;
  BulkAllocationScope& operator=(const BulkAllocationScope&) = delete;

 private:
  bool active_ = false;
};

}  // namespace tf::platform
