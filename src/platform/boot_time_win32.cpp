#include "platform/boot_time.h"

#include <windows.h>

namespace tf::platform {

int64_t WallClockSeconds() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const uint64_t ticks = (uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
  // FILETIME counts 100 ns from 1601.
  return static_cast<int64_t>(ticks / 10000000ULL) - 11644473600LL;
}

// The tick count goes on through sleep and hibernation.
int64_t BootTime() { return WallClockSeconds() - static_cast<int64_t>(GetTickCount64() / 1000); }

}  // namespace tf::platform
