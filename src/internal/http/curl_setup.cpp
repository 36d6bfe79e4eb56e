#include "internal/http/curl_setup.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace tf::http {
namespace {

const char* EnvEither(const char* upper, const char* lower) {
  const char* value = std::getenv(upper);
  if (value == nullptr || *value == '\0') value = std::getenv(lower);
  return (value != nullptr && *value != '\0') ? value : nullptr;
}

}  // namespace

void EnsureCurlInitialized() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void ApplyTransferDefaults(CURL* easy, const char* url) {
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  // Windows' TLS checks revocation too and by default fails when the
  // revocation servers can't be reached, as behind many company proxies:
  // a revoked certificate still fails, an unanswered check no longer does.
  // Other TLS back ends do no revocation checks and ignore this.
  curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, 0L);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 0L);

  // libcurl on its own ignores the upper-case HTTP_PROXY (a CGI hazard on
  // servers); a client tool honours both spellings, so pick explicitly.
  const bool https = url != nullptr && std::strncmp(url, "https://", 8) == 0;
  const char* proxy = https ? EnvEither("HTTPS_PROXY", "https_proxy")
                            : EnvEither("HTTP_PROXY", "http_proxy");
  if (proxy != nullptr) curl_easy_setopt(easy, CURLOPT_PROXY, proxy);
  if (const char* no_proxy = EnvEither("NO_PROXY", "no_proxy")) {
    curl_easy_setopt(easy, CURLOPT_NOPROXY, no_proxy);
  }
}

}  // namespace tf::http
