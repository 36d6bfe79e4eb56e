/*
 * Reads the system clock in ns, the unit the stamps' times use.
 */
#include "platform/file_stamp.h"

#include <chrono>

namespace tf::platform {

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace tf::platform
