// Test seam of the quit queue: tests look whether a notice is waiting
// without taking it. The program itself never includes this.
#pragma once

#include <mutex>

#include "quit_queue.h"

namespace tf {

/// Whether a notice waits in `queue`; takes nothing.
inline bool HasValueForTesting(const QuitQueue& queue) {
  std::lock_guard lock(queue.mutex_);
  return queue.value_.has_value();
}

}  // namespace tf
