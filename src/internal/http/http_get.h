// One HTTP(S) GET whose body is handed on as it arrives (list files).
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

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
/// server says there is no such file, 404 or 410; kNetwork for the rest);
/// otherwise the sink's error, or the client's (kNetwork). Setting `*stop` (from
/// any thread) ends the transfer within a second even while no bytes
/// arrive.
[[nodiscard]] Status HttpGetTo(const std::string& url, const BodySink& sink,
                               const std::atomic<bool>* stop = nullptr);

}  // namespace tf::http
