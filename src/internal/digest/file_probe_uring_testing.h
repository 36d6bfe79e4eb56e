// Test seam of the ring route: tests run the hashing code with and without
// io_uring on one machine. The program itself never includes this.
#pragma once

namespace tf::detail {

/// Whether rings may be used at all (they are by default).
void SetRingsEnabled(bool enabled);

}  // namespace tf::detail
