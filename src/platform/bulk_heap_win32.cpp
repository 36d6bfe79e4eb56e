#include "platform/bulk_heap.h"

namespace tf::platform {

// The Windows heap offers no way to ask for large pages behind ordinary
// allocations; the scope changes nothing there.
BulkAllocationScope::BulkAllocationScope(size_t) {}
BulkAllocationScope::~BulkAllocationScope() = default;

}  // namespace tf::platform
