#include "internal/download/resume_point.h"

#include <charconv>

#include "internal/http/response_headers.h"

namespace tf {

std::optional<std::string> ResumeValidator(CURL* easy) {
  const auto ranges = http::LastResponseHeader(easy, "Accept-Ranges");
  if (!ranges || !curl_strequal(ranges->c_str(), "bytes")) return std::nullopt;
  // A range counts bytes as sent; with a content coding those are not the
  // bytes we store.
  if (const auto coding = http::LastResponseHeader(easy, "Content-Encoding");
      coding && !coding->empty() && !curl_strequal(coding->c_str(), "identity")) {
    return std::nullopt;
  }
  // If-Range takes only a strong validator; a weak ETag names content that
  // may differ byte for byte.
  if (auto etag = http::LastResponseHeader(easy, "ETag"); etag && !etag->empty() &&
                                                          !etag->starts_with("W/")) {
    return etag;
  }
  if (auto modified = http::LastResponseHeader(easy, "Last-Modified"); modified &&
                                                                       !modified->empty()) {
    return modified;
  }
  return std::nullopt;
}

std::optional<int64_t> ContentRangeStart(std::string_view value) {
  constexpr std::string_view kUnit = "bytes ";
  if (value.size() <= kUnit.size() ||
      !curl_strnequal(value.data(), kUnit.data(), kUnit.size())) {
    return std::nullopt;
  }
  value.remove_prefix(kUnit.size());
  int64_t first = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), first);
  if (error != std::errc() || end == value.data() || end == value.data() + value.size() ||
      *end != '-') {
    return std::nullopt;
  }
  return first;
}

}  // namespace tf
