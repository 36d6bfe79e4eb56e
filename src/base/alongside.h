// Work that may run beside the calling thread.
#pragma once

#include <future>
#include <utility>

namespace tf {

/// Starts `work` on a thread of its own and returns the future of its
/// result. Where no thread can be started, or `own_thread` is false, the
/// work runs on the thread that asks the future for its result, when it
/// asks (std::async with async|deferred), so the caller needs no second
/// route for either case.
template <class Work>
[[nodiscard]] auto RunAlongside(Work&& work, bool own_thread = true) {
  const auto policy =
      own_thread ? std::launch::async | std::launch::deferred : std::launch::deferred;
  return std::async(policy, std::forward<Work>(work));
}

}  // namespace tf
