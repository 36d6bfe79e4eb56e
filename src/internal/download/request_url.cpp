#include "internal/download/request_url.h"

#include <curl/curl.h>

#include <memory>

#include "base/ascii.h"
#include "internal/http/curl_setup.h"
#include "log/logger.h"

namespace tf {
namespace {

// RFC 3986: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":"
bool HasScheme(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  if (!ascii::IsAlpha(text[0])) return false;
  for (size_t i = 1; i < colon; ++i) {
    const char c = text[i];
    if (!ascii::IsAlnum(c) && c != '+' && c != '-' && c != '.') {
      return false;
    }
  }
  return true;
}

std::unexpected<Error> ParseError(std::string_view text, std::string_view reason) {
  std::string message = "parse \"" + log::MaskUrlCredentials(text) + "\": ";
  message += reason;
  return Fail(ErrorCode::kCorrupt, std::move(message));
}

bool GetUrl(CURLU* url, std::string& out) {
  char* text = nullptr;
  if (curl_url_get(url, CURLUPART_URL, &text, 0) != CURLUE_OK || text == nullptr) return false;
  out = text;
  curl_free(text);
  return true;
}

}  // namespace

Result<RequestUrl> ParseRequestUrl(std::string_view text) {
  // libcurl passes a stray "%" through untouched; the server would then
  // see a different name than the list holds, so refuse it here.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    if (i + 2 >= text.size() || ascii::HexDigitValue(text[i + 1]) < 0 || ascii::HexDigitValue(text[i + 2]) < 0) {
      return ParseError(text, "invalid URL escape \"" +
                                  std::string(text.substr(i, std::min<size_t>(3, text.size() - i))) +
                                  "\"");
    }
  }
  if (!HasScheme(text)) return RequestUrl{std::string(text), std::string(text), false};

  http::EnsureCurlInitialized();
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  if (!url) return Fail(ErrorCode::kOther, "out of memory");
  const std::string input(text);
  // ALLOW_SPACE + URLENCODE: spaces and bytes outside ASCII are escaped on
  // the wire; PATH_AS_IS: the path is sent as concatenated.
  const CURLUcode rc =
      curl_url_set(url.get(), CURLUPART_URL, input.c_str(),
                   CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE | CURLU_URLENCODE | CURLU_PATH_AS_IS);
  if (rc != CURLUE_OK) return ParseError(text, curl_url_strerror(rc));
  RequestUrl result;
  if (!GetUrl(url.get(), result.text)) return ParseError(text, "cannot be put back together");
  // The fragment stays on our side of the wire.
  curl_url_set(url.get(), CURLUPART_FRAGMENT, nullptr, 0);
  if (!GetUrl(url.get(), result.wire)) return ParseError(text, "cannot be put back together");
  return result;
}

}  // namespace tf
