/*
 * Copies a response header's value out of libcurl's own storage.
 */
#include "internal/http/response_headers.h"

namespace tf::http {

std::optional<std::string> LastResponseHeader(CURL* easy, const char* name) {
  curl_header* header = nullptr;
  // Index 0 picks the first when the name repeats.
  if (curl_easy_header(easy, name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK) {
    return std::nullopt;
  }
  return std::string(header->value);
}

}  // namespace tf::http
