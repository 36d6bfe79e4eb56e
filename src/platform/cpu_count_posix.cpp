#include "platform/cpu_count_os.h"

#include <sched.h>
#include <unistd.h>

#include <cerrno>

namespace tf::platform {

// Processors in the affinity set; 0 when it can't be read. The set may be
// larger than the default cpu_set_t on machines with many processors, so
// grow the mask until the kernel accepts it.
int AffinityProcessorCount() {
  for (int cpus = 1024; cpus <= (1 << 20); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) return 0;
    const size_t bytes = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(bytes, set);
    const int rc = sched_getaffinity(0, bytes, set);
    const int count = rc == 0 ? CPU_COUNT_S(bytes, set) : 0;
    const int err = errno;
    CPU_FREE(set);
    if (rc == 0) return count;
    if (err != EINVAL) return 0;
  }
  return 0;
}

int MachineProcessorCount() {
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 0;
}

}  // namespace tf::platform
