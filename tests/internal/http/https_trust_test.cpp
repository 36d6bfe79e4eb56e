// https against a server whose certificate a private CA signed: trusted
// the way curl users trust it, through CURL_CA_BUNDLE or SSL_CERT_FILE.
#include <gtest/gtest.h>

#include <string>

#include "internal/http/http_get.h"
#include "test_support.h"
#include "throwaway_ca.h"

namespace tf::http {
namespace {

using tf::testing::HttpTestServer;
using tf::testing::ScopedEnv;

// Clears body first, so it holds what this call received and not the text of an earlier case. The
// sink appends piece by piece and returns an empty Status, which lets the transfer go on.
Status Get(const std::string& url, std::string& body) {
  body.clear();
  return HttpGetTo(
      url, [&](std::string_view piece) -> Status {
        body.append(piece);
        return {};
      },
      nullptr, {3, 0});
}

TEST(HttpsTrust, PrivateCaIsTrustedThroughEitherVariableAndCurlsOwnWins) {
  if (!tf::testing::kThrowawayCaAvailable) GTEST_SKIP() << "the CA is made with sh and openssl";
  tf::testing::TempDir dir;
  const auto ours = tf::testing::MakeThrowawayCa(dir / "ours");
  const auto other = tf::testing::MakeThrowawayCa(dir / "other");
  HttpTestServer server(ours.server);
  server.Serve("/list", 200, "over tls");
  server.Start();
  const std::string url = server.Url("/list");
  ASSERT_TRUE(url.starts_with("https://127.0.0.1:"));

  // The paths are borrowed from ours and other, which must outlive the table. In the two rows that
  // set both variables the outcome follows CURL_CA_BUNDLE: with other there and ours in
  // SSL_CERT_FILE the download must fail, so the second variable is no fallback.
  const struct {
    const char* curl_ca_bundle;
    const char* ssl_cert_file;
    bool trusted;
  } cases[] = {
      {ours.ca_pem.c_str(), nullptr, true},
      {nullptr, ours.ca_pem.c_str(), true},
      {ours.ca_pem.c_str(), other.ca_pem.c_str(), true},
      {other.ca_pem.c_str(), ours.ca_pem.c_str(), false},
      {nullptr, other.ca_pem.c_str(), false},
      // The system's CAs don't know ours.
      {nullptr, nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.curl_ca_bundle ? c.curl_ca_bundle : "-") + " / " +
                 (c.ssl_cert_file ? c.ssl_cert_file : "-"));
    tf::testing::ScopedRecordingLogger log;
    ScopedEnv bundle("CURL_CA_BUNDLE", c.curl_ca_bundle);
    ScopedEnv cert_file("SSL_CERT_FILE", c.ssl_cert_file);
    // The server is shared by all cases and its count keeps growing, so each case compares with
    // the count taken just before its own download.
    const size_t before = server.RequestCount("/list");
    std::string body;
    const Status got = Get(url, body);
    EXPECT_EQ(got.has_value(), c.trusted) << (got ? "" : got.error().message);
    if (c.trusted) {
      EXPECT_EQ(body, "over tls");
      EXPECT_EQ(server.RequestCount("/list"), before + 1);
    } else {
      // A certificate that does not verify is never tried again.
      EXPECT_EQ(log->Count("retrying download"), 0u);
      // Verification fails during the TLS handshake, before a request is sent, so the server must
      // not have counted one.
      EXPECT_EQ(server.RequestCount("/list"), before);
    }
  }
}

}  // namespace
}  // namespace tf::http
