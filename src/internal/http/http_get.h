// One HTTP(S) GET whose body is kept in memory (list files).
#pragma once

#include <cstddef>
#include <string>

#include "base/result.h"

namespace tf::http {

/// The text of the error for any final status but 200.
inline constexpr const char* kNoSuchFile = "http: no such file";

struct GetBody {
  std::string bytes;
  /// The server sent more than the `max_bytes` that were kept.
  bool cut_short = false;
};

/// GETs `url` with the shared transfer settings (curl_setup.h): redirects
/// followed to http and https only, gzip decoded. Gives the body of a
/// final 200 answer, at most `max_bytes` of it; for any other final status
/// the error "http: no such file" (kNotFound), without reading its body;
/// otherwise the client's error (kNetwork).
[[nodiscard]] Result<GetBody> HttpGet(const std::string& url, size_t max_bytes);

}  // namespace tf::http
