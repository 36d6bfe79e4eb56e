// Test seam of the process services: the fallback wait, which the program
// reaches only on kernels without pidfds, run directly. The program itself
// never includes this.
#pragma once

#include <cstdint>

#include "base/result.h"

namespace tf::platform {

#ifndef _WIN32
/// The waiting used where a pidfd is unavailable: probes for the process
/// every 100 ms. Fails at once when it does not exist.
[[nodiscard]] Status WaitForProcessExitByProbing(int32_t pid);
#endif

}  // namespace tf::platform
