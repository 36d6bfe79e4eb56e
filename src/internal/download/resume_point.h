// Whether a cut transfer can go on where it stopped: the server must offer
// byte ranges of a body that is stored as it travels (no content coding),
// and name its version (a strong ETag or Last-Modified) so that a resumed
// request gets the rest of the same body (If-Range) or else all of the
// new one.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tf {

/// The If-Range value for resuming the body of the transfer's response
/// (headers already in), or nothing when it can't be resumed.
std::optional<std::string> ResumeValidator(CURL* easy);

/// The first byte of a "Content-Range: bytes first-last/total" value.
std::optional<int64_t> ContentRangeStart(std::string_view value);

}  // namespace tf
