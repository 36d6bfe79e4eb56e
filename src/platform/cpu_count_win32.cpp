/*
 * Counts the processors set in the process's affinity mask, falls back to the active processors of
 * all groups when that gives 0, and keeps the first answer, never below 1, in a function-local
 * static.
 */
#include "platform/cpu_count.h"

#include <windows.h>

#include <bit>

namespace tf::platform {
namespace {

// Processors in the process's affinity mask (its own processor group).
int AffinityCount() {
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask)) {
    return 0;
  }
  // One bit per processor: a mask of 0b1011 gives 3.
  return std::popcount(static_cast<unsigned long long>(process_mask));
}

int MachineCount() {
  const DWORD count = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return static_cast<int>(count);
}

}  // namespace

int ProcessorCount() {
  static const int count = [] {
    int n = AffinityCount();
    if (n <= 0) n = MachineCount();
    return n > 0 ? n : 1;
  }();
  return count;
}

}  // namespace tf::platform
