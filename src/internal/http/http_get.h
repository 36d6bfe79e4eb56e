// One HTTP(S) GET whose body is handed on as it arrives (list files).
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "internal/http/retry_policy.h"

namespace tf::http {

/// The text of the error for any final status but 200.
inline constexpr const char* kNoSuchFile = "http: no such file";

/// Takes the body's bytes in arrival order (decoded, when the server sent
/// them gzip-encoded). It may wait (that holds the transfer back) and must
/// take every piece; an error stops the transfer.
using BodySink = std::function<Status(std::string_view piece)>;

/// GETs `url` with the shared transfer settings (curl_setup.h): redirects
/// followed to http and https only, gzip decoded. Hands the body of a
/// final 200 answer to `sink`; for any other final status gives the error
/// "http: no such file" without reading its body (kNotFound when the
/// server says there is no such file, 404 or 410; kNetwork for the rest;
/// the status in Error::http_status);
/// otherwise the sink's error, or the client's (kNetwork). Setting `*stop` (from
/// any thread) ends the transfer within a second even while no bytes
/// arrive.
///
/// A transient failure (retry_rules.h) is tried again as `retry` allows,
/// each retry logged at Warn ("retrying download"); a transfer that brings
/// too little in its stall time (stall_watch.h) fails as stalled. A retry starts the body from its first
/// byte: when the sink already took bytes, `restart` runs first to make it
/// forget them (without `restart` such a failure is final).
[[nodiscard]] Status HttpGetTo(const std::string& url, const BodySink& sink,
                               const std::atomic<bool>* stop = nullptr,
                               const RetryPolicy& retry = kSingleAttempt,
                               const std::function<void()>& restart = {});

/// What a GET sends beyond the shared settings, and how its answer is
/// taken when that is not a plain 200 (a request for byte ranges).
struct GetOptions {
  std::vector<std::string> headers;  // "Name: value" lines sent with the request
  /// Given the final status and a reader of the answer's headers before
  /// any of its body: an error ends the transfer with it (no retry, no body
  /// read). Without it only a 200 is taken.
  std::function<Status(long status, const std::function<std::optional<std::string>(const char*)>&
                                        header)>
      on_answer;
};

/// HttpGetTo with `options`. A transient status (a 503, say) is still tried
/// again before `on_answer` sees it.
[[nodiscard]] Status HttpGetTo(const std::string& url, const BodySink& sink,
                               const GetOptions& options, const std::atomic<bool>* stop,
                               const RetryPolicy& retry, const std::function<void()>& restart = {});

}  // namespace tf::http
