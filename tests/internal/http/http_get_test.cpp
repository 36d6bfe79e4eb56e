/*
 * Runs HttpGetTo against an in-process server and checks which answers deliver a body and which
 * error the others give. HttpGetTo hands the body to a sink piece by piece; the HttpGet helper
 * here supplies a sink that collects the pieces up to a limit. Failures fall into two groups: a
 * final status other than 200 gives "http: no such file", while a transfer that can't be completed
 * gives kNetwork. An error returned by the sink itself comes back to the caller with its message.
 */
#include "internal/http/http_get.h"

#include <gtest/gtest.h>

#include <string>

#include "http_test_server.h"
#include "internal/http/curl_setup.h"

namespace tf::http {
namespace {

using tf::testing::HttpTestServer;

// 1 GiB, far more than the bodies served here, so the sink doesn't stop a transfer that uses it.
constexpr size_t kNoLimit = size_t{1} << 30;

struct GetBody {
  std::string bytes;
  bool cut_short = false;  // the sink stopped the transfer at `max_bytes`
};

// Keeps at most `max_bytes` of the body; a sink that has enough stops the
// transfer with an error of its own.
Result<GetBody> HttpGet(const std::string& url, size_t max_bytes) {
  GetBody body;
  const Status got = HttpGetTo(url, [&](std::string_view piece) -> Status {
    // `bytes` never grows past `max_bytes`, so this unsigned subtraction can't wrap.
    const size_t room = max_bytes - body.bytes.size();
    // Strictly greater: a body of exactly `max_bytes` is kept whole and not marked as cut short.
    if (piece.size() > room) {
      body.bytes.append(piece.substr(0, room));
      body.cut_short = true;
      return Fail(ErrorCode::kOther, "enough");
    }
    body.bytes.append(piece);
    return {};
  });
  // Being stopped by the sink is a success for this helper, so the flag is looked at before the
  // status. The sink's message must arrive unchanged; a transfer that reported success after the
  // stop would compare as empty text and fail the check.
  if (body.cut_short) {
    EXPECT_EQ(got ? std::string() : got.error().message, "enough");
  } else if (!got) {
    return Fail(got.error());
  }
  return body;
}

TEST(HttpGet, GivesTheBodyOfA200Answer) {
  HttpTestServer server;
  const std::string body(100000, 'b');
  server.Serve("/file", 200, body);
  server.Start();
  auto got = HttpGet(server.Url("/file"), kNoLimit);
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ(got->bytes, body);
  EXPECT_FALSE(got->cut_short);
  // The shared transfer settings are in force.
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].Header("User-Agent"), kUserAgent);
  EXPECT_NE(requests[0].Header("Accept-Encoding").find("gzip"), std::string::npos);
}

TEST(HttpGet, AnyFinalStatusButTwoHundredIsNoSuchFile) {
  HttpTestServer server;
  // Other 2xx codes are in the list too: only 200 counts as the file, so a 206 with part of a body
  // is refused.
  for (int status : {201, 203, 206, 301, 304, 400, 403, 404, 410, 500, 503}) {
    server.Serve("/s" + std::to_string(status), status, "body of " + std::to_string(status));
  }
  server.Start();
  for (int status : {201, 203, 206, 301, 304, 400, 403, 404, 410, 500, 503}) {
    auto got = HttpGet(server.Url("/s" + std::to_string(status)), kNoLimit);
    ASSERT_FALSE(got.has_value()) << status;
    EXPECT_EQ(got.error().message, "http: no such file") << status;
    // Only an answer that says the file is not there counts as absence.
    EXPECT_EQ(got.error().IsNotFound(), status == 404 || status == 410) << status;
  }
}

TEST(HttpGet, FollowsRedirectChainsUpToTen) {
  HttpTestServer server;
  server.Serve("/target", 200, "arrived");
  // Ten hops sit exactly on the limit and eleven are one past it, so a limit that is off by one in
  // either direction fails this test.
  const std::string ten = server.RedirectChain("/ten/", 10, "/target");
  const std::string eleven = server.RedirectChain("/eleven/", 11, "/target");
  server.Redirect("/moved", "/target", 301);
  server.Redirect("/temporary", "/target", 307);
  server.Start();
  for (const std::string& path : {ten, std::string("/moved"), std::string("/temporary")}) {
    auto got = HttpGet(server.Url(path), kNoLimit);
    ASSERT_TRUE(got.has_value()) << path << ": " << got.error().message;
    EXPECT_EQ(got->bytes, "arrived");
  }
  auto too_many = HttpGet(server.Url(eleven), kNoLimit);
  ASSERT_FALSE(too_many.has_value());
  EXPECT_EQ(too_many.error().code, ErrorCode::kNetwork) << too_many.error().message;
}

TEST(HttpGet, RedirectsLeadOnlyToHttpAndHttps) {
  HttpTestServer server;
  // Without a limit on protocols, following this redirect would read a file from the client's own
  // disk.
  server.Redirect("/file", "file:///etc/hostname");
  server.Redirect("/ftp", "ftp://127.0.0.1/x");
  server.Start();
  for (const char* path : {"/file", "/ftp"}) {
    auto got = HttpGet(server.Url(path), kNoLimit);
    ASSERT_FALSE(got.has_value()) << path;
    EXPECT_EQ(got.error().code, ErrorCode::kNetwork) << got.error().message;
  }
}

TEST(HttpGet, GzipContentEncodingIsUndone) {
  HttpTestServer server;
  std::string body;
  for (int i = 0; i < 5000; ++i) body += "line " + std::to_string(i) + "\n";
  server.ServeGzip("/gz", body);
  server.Start();
  auto got = HttpGet(server.Url("/gz"), kNoLimit);
  ASSERT_TRUE(got.has_value()) << got.error().message;
  // The sink is given the unpacked bytes, so a size limit in it counts those and not the
  // compressed ones.
  EXPECT_EQ(got->bytes, body);
}

TEST(HttpGet, BodyOverTheLimitIsCutShort) {
  HttpTestServer server;
  server.Serve("/big", 200, std::string(300000, 'z'));
  server.Start();
  auto got = HttpGet(server.Url("/big"), 1000);
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ(got->bytes, std::string(1000, 'z'));
  EXPECT_TRUE(got->cut_short);
}

TEST(HttpGet, TransferFailuresGiveTheClientsError) {
  HttpTestServer server;
  server.ServeCutOff("/cut", 5000, std::string(1000, 'c'));
  server.Start();
  auto cut = HttpGet(server.Url("/cut"), kNoLimit);
  // A body that breaks off must be an error, or a truncated file would pass for a whole one.
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().code, ErrorCode::kNetwork);
  EXPECT_FALSE(cut.error().message.empty());

  // The URL is formed while the server still runs, then requested after Stop, when nothing accepts
  // the connection.
  const std::string url = server.Url("/gone");
  server.Stop();
  auto refused = HttpGet(url, kNoLimit);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, ErrorCode::kNetwork) << refused.error().message;

  // A URL without a host fails with the same code as a broken connection.
  auto bad_scheme_host = HttpGet("http://", kNoLimit);
  ASSERT_FALSE(bad_scheme_host.has_value());
  EXPECT_EQ(bad_scheme_host.error().code, ErrorCode::kNetwork);
}

TEST(HttpGet, SlowBodiesHaveNoTimeLimit) {
  HttpTestServer server;
  // 4000 bytes in pieces of 1000 with 150 ms pauses take roughly half a second, and the whole body
  // must still arrive.
  server.ServeSlow("/slow", std::string(4000, 's'), 1000, std::chrono::milliseconds(150));
  server.Start();
  auto got = HttpGet(server.Url("/slow"), kNoLimit);
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ(got->bytes.size(), 4000u);
}

}  // namespace
}  // namespace tf::http
