/*
 * Dates the last boot by subtracting an uptime clock from the wall clock.
 */
#include "platform/boot_time.h"

#include <time.h>

namespace tf::platform {

int64_t WallClockSeconds() {
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec;
}

int64_t BootTime() {
#ifdef CLOCK_BOOTTIME
  struct timespec up;
  ::clock_gettime(CLOCK_BOOTTIME, &up);
#else
  struct timespec up;
  ::clock_gettime(CLOCK_MONOTONIC, &up);
#endif
  // Dropped fractions can shift this by a second between calls.
  return WallClockSeconds() - up.tv_sec;
}

}  // namespace tf::platform
