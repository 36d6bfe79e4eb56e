#include "platform/cpu_count_os.h"

#include <windows.h>

#include <bit>

namespace tf::platform {

// Processors in the process's affinity mask (its own processor group).
int AffinityProcessorCount() {
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask)) {
    return 0;
  }
  return std::popcount(static_cast<unsigned long long>(process_mask));
}

int MachineProcessorCount() {
  const DWORD count = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return static_cast<int>(count);
}

}  // namespace tf::platform
