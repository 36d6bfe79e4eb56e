// Reading the headers of the response a libcurl transfer received.
#pragma once

#include <curl/curl.h>

#include <optional>
#include <string>

namespace tf::http {

/// The value (trimmed) of header `name` of the last response of the
/// transfer's last request (after redirects); nothing when it has none.
/// Usable from the transfer's callbacks once the headers are in, or
/// after the transfer.
std::optional<std::string> LastResponseHeader(CURL* easy, const char* name);

}  // namespace tf::http
