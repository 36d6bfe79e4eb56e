// Texts for HTTP status codes.
#pragma once

#include <string>
#include <string_view>

namespace tf {

/// The standard reason phrase of an HTTP status code ("Not Found" for
/// 404), or "" for a code without one.
std::string_view ReasonPhrase(long code);

/// "server returned %d %s": the error of a transfer whose final status
/// lies outside 200 to 299.
std::string StatusFailureText(long code);

}  // namespace tf
