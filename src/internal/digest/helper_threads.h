// A few threads kept for the life of the process to share CPU-bound work
// with the thread that has it (hashing several download streams at once),
// so the work costs no thread start each time.
#pragma once

#include <cstddef>
#include <functional>

namespace tf {

/// Runs `body(i)` for every i below `count`, on the calling thread and on
/// up to `helpers` helper threads (fewer when the process may run on fewer
/// processors), each taking the next i as it gets done. Returns once all
/// have ended. While another caller has the helpers, everything runs on the
/// calling thread. `body` must not throw.
void RunSpread(size_t count, size_t helpers, const std::function<void(size_t)>& body);

}  // namespace tf
