// Which failed transfers are worth another attempt, and how long to wait
// before it. Shared by the download batch and the list loader.
//
// Transient: the network or the server failed for now (refused, reset or
// timed-out connections, names that did not resolve, bodies cut short,
// stalls, and the statuses 408, 429, 500, 502, 503, 504). Everything else
// (other statuses, certificate failures, a body that does not match the
// list, our own refusals) fails the same way on every attempt.
#pragma once

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace tf::http {

/// Whether a final HTTP status may be gone on the next attempt.
bool IsTransientStatus(long status);

/// Whether a libcurl result code (CURLcode) names a transient failure.
bool IsTransientCurlCode(int code);

/// "stalled: no data for %d s"
std::string StalledText(int seconds);

/// The wait before retry number `retry` (1 for the first). A Retry-After
/// value (seconds, or an HTTP date compared with `now`) is followed, up to
/// 60 s; without a readable one the wait is 1 s, 2 s, 4 s, ... up to 30 s,
/// plus `jitter` (0 to 1) times a quarter of it, so that clients cut off
/// together do not come back together.
std::chrono::milliseconds RetryWait(int retry, std::optional<std::string_view> retry_after,
                                    std::time_t now, double jitter);

/// A fresh random jitter for RetryWait (0 to 1). Thread-safe.
double RandomJitter();

}  // namespace tf::http
