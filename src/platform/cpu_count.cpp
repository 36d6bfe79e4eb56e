/*
 * Caches the affinity count, else the machine's, else 1.
 */
#include "platform/cpu_count.h"

#include "platform/cpu_count_os.h"

namespace tf::platform {

int ProcessorCount() {
  // Concurrent first callers wait for this one initialization.
  static const int count = [] {
    int n = AffinityProcessorCount();
    if (n <= 0) n = MachineProcessorCount();
    return n > 0 ? n : 1;
  }();
  return count;
}

}  // namespace tf::platform
