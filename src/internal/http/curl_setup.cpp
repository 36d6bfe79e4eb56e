#include "internal/http/curl_setup.h"

#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "platform/environment.h"

namespace tf::http {
namespace {

// The first of two variables that is set and not empty.
std::optional<std::string> EnvEither(const char* first, const char* second) {
  if (auto value = platform::EnvironmentValue(first)) return value;
  return platform::EnvironmentValue(second);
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
  const auto proxy = https ? EnvEither("HTTPS_PROXY", "https_proxy")
                           : EnvEither("HTTP_PROXY", "http_proxy");
  // libcurl copies string options, so the values need not outlive this.
  if (proxy) curl_easy_setopt(easy, CURLOPT_PROXY, proxy->c_str());
  if (const auto no_proxy = EnvEither("NO_PROXY", "no_proxy")) {
    curl_easy_setopt(easy, CURLOPT_NOPROXY, no_proxy->c_str());
  }

  // A private CA is trusted the way curl users trust it: a bundle named
  // by CURL_CA_BUNDLE, else SSL_CERT_FILE, replaces the system's trust
  // (on Windows a PEM file instead of the certificate store).
  if (const auto ca_file = EnvEither("CURL_CA_BUNDLE", "SSL_CERT_FILE")) {
    curl_easy_setopt(easy, CURLOPT_CAINFO, ca_file->c_str());
  }
}

}  // namespace tf::http
