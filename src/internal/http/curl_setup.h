// Settings every HTTP transfer of the tool shares.
#pragma once

#include <curl/curl.h>

#include "base/version.h"

namespace tf::http {

inline constexpr const char* kUserAgent = "tallyforge/" TALLYFORGE_VERSION;

/// Initialises libcurl once per process (thread-safe).
void EnsureCurlInitialized();

/// Applies the shared transfer settings to an easy handle: only http and
/// https (redirects too), at most 10 redirects, gzip requested and decoded,
/// certificate checks on, proxies from HTTP_PROXY / HTTPS_PROXY / NO_PROXY
/// (or their lower-case forms) for `url`'s scheme, the CA bundle named by
/// CURL_CA_BUNDLE or SSL_CERT_FILE when set, no time limits, the product
/// token as User-Agent, no signals.
void ApplyTransferDefaults(CURL* easy, const char* url);

}  // namespace tf::http
