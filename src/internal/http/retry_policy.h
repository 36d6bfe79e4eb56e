// How hard a transfer tries before it gives up: the same for file
// downloads and for lists loaded over http(s).
#pragma once

#include <algorithm>
#include <cstdint>

namespace tf::http {

struct RetryPolicy {
  /// Further attempts after a transient failure (so retries + 1 in all).
  int32_t retries = 3;
  /// Seconds in which a transfer must bring 1 KiB (or the rest of its
  /// body) before it counts as stalled (stall_watch.h); 0: never.
  int32_t stall_seconds = 60;
};

/// A policy from user values, where a negative value counts as 0.
inline RetryPolicy MakeRetryPolicy(int32_t retries, int32_t stall_seconds) {
  return {std::max(retries, int32_t{0}), std::max(stall_seconds, int32_t{0})};
}

/// One attempt, no stall limit: a transfer as it behaves without retries.
inline constexpr RetryPolicy kSingleAttempt{0, 0};

}  // namespace tf::http
