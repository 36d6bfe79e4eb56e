#include "internal/http/retry_rules.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <mutex>
#include <random>

namespace tf::http {
namespace {

constexpr std::chrono::milliseconds kFirstBackoff{1000};
constexpr std::chrono::milliseconds kBackoffCap{30'000};
constexpr std::chrono::milliseconds kRetryAfterCap{60'000};

// Retry-After as delay-seconds or an HTTP date; nothing when unreadable.
std::optional<std::chrono::milliseconds> RetryAfterDelay(std::string_view value, std::time_t now) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r' ||
                            value.back() == '\n')) {
    value.remove_suffix(1);
  }
  if (value.empty()) return std::nullopt;
  if (value.find_first_not_of("0123456789") == std::string_view::npos) {
    long long seconds = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    // Too many digits to hold is still "a very long time".
    if (error == std::errc::result_out_of_range) return kRetryAfterCap;
    if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
    return std::chrono::milliseconds(std::min<long long>(seconds, kRetryAfterCap.count() / 1000) *
                                     1000);
  }
  // libcurl reads every date form HTTP allows (IMF-fixdate, RFC 850,
  // asctime).
  const std::string text(value);
  const std::time_t when = curl_getdate(text.c_str(), nullptr);
  if (when == -1) return std::nullopt;
  if (when <= now) return std::chrono::milliseconds(0);
  return std::chrono::milliseconds(
      std::min<long long>(static_cast<long long>(when - now), kRetryAfterCap.count() / 1000) *
      1000);
}

}  // namespace

bool IsTransientStatus(long status) {
  switch (status) {
    case 408: case 429: case 500: case 502: case 503: case 504:
      return true;
    default:
      return false;
  }
}

bool IsTransientCurlCode(int code) {
  switch (static_cast<CURLcode>(code)) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_PARTIAL_FILE:       // the connection ended before the body's end
    case CURLE_GOT_NOTHING:        // closed without any answer
    case CURLE_SEND_ERROR:         // reset while the request went out
    case CURLE_RECV_ERROR:         // reset while the answer came in
    case CURLE_HTTP2:              // the HTTP/2 connection broke
    case CURLE_HTTP2_STREAM:       // the server reset this stream
      return true;
    default:
      return false;
  }
}

std::string StalledText(int seconds) {
  return "stalled: no data for " + std::to_string(seconds) + " s";
}

std::chrono::milliseconds RetryWait(int retry, std::optional<std::string_view> retry_after,
                                    std::time_t now, double jitter) {
  if (retry_after) {
    if (auto delay = RetryAfterDelay(*retry_after, now)) return *delay;
  }
  std::chrono::milliseconds wait = kFirstBackoff;
  for (int i = 1; i < retry && wait < kBackoffCap; ++i) wait *= 2;
  wait = std::min(wait, kBackoffCap);
  jitter = std::clamp(jitter, 0.0, 1.0);
  return wait + std::chrono::milliseconds(static_cast<long long>(wait.count() / 4.0 * jitter));
}

double RandomJitter() {
  static std::mutex mutex;
  static std::minstd_rand engine{std::random_device{}()};
  std::lock_guard lock(mutex);
  return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
}

}  // namespace tf::http
