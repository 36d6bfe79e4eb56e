#include "internal/http/retry_rules.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "internal/http/retry_policy.h"
#include "internal/http/stall_watch.h"

namespace tf::http {
namespace {

using namespace std::chrono_literals;

TEST(RetryRules, OnlyBusyOrFailingServersAreTransientStatuses) {
  for (long status : {408, 429, 500, 502, 503, 504}) EXPECT_TRUE(IsTransientStatus(status)) << status;
  for (long status : {200, 206, 301, 400, 401, 403, 404, 410, 416, 501, 505}) {
    EXPECT_FALSE(IsTransientStatus(status)) << status;
  }
}

TEST(RetryRules, NetworkFailuresAreTransientOthersAreNot) {
  for (CURLcode code : {CURLE_COULDNT_CONNECT, CURLE_COULDNT_RESOLVE_HOST, CURLE_OPERATION_TIMEDOUT,
                        CURLE_PARTIAL_FILE, CURLE_RECV_ERROR, CURLE_SEND_ERROR, CURLE_GOT_NOTHING,
                        CURLE_HTTP2_STREAM}) {
    EXPECT_TRUE(IsTransientCurlCode(code)) << curl_easy_strerror(code);
  }
  // Certificates, our own aborts (a file that can't be stored, a body
  // longer than listed), redirect loops and bad URLs fail alike every time.
  for (CURLcode code : {CURLE_PEER_FAILED_VERIFICATION, CURLE_SSL_CACERT_BADFILE,
                        CURLE_WRITE_ERROR, CURLE_ABORTED_BY_CALLBACK, CURLE_TOO_MANY_REDIRECTS,
                        CURLE_URL_MALFORMAT, CURLE_UNSUPPORTED_PROTOCOL}) {
    EXPECT_FALSE(IsTransientCurlCode(code)) << curl_easy_strerror(code);
  }
}

TEST(RetryRules, BackoffDoublesUpToThirtySecondsWithAQuarterOfJitter) {
  const struct {
    int retry;
    double jitter;
    std::chrono::milliseconds wait;
  } cases[] = {
      {1, 0, 1s},     {2, 0, 2s},     {3, 0, 4s},       {5, 0, 16s},    {6, 0, 30s},
      {40, 0, 30s},   {1, 1, 1250ms}, {3, 0.5, 4500ms}, {40, 1, 37500ms},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RetryWait(c.retry, std::nullopt, 0, c.jitter), c.wait)
        << "retry " << c.retry << " jitter " << c.jitter;
  }
}

TEST(RetryRules, RetryAfterInSecondsOrAsADateIsFollowedUpToAMinute) {
  // 784111777 is Sun, 06 Nov 1994 08:49:37 GMT.
  const std::time_t now = 784111777;
  const struct {
    const char* header;
    std::chrono::milliseconds wait;
  } cases[] = {
      {"2", 2s},
      {" 7 ", 7s},
      {"0", 0s},
      {"3600", 60s},
      {"99999999999999999999999", 60s},
      {"Sun, 06 Nov 1994 08:49:47 GMT", 10s},
      {"Sunday, 06-Nov-94 08:49:47 GMT", 10s},
      {"Sun Nov  6 08:49:47 1994", 10s},
      {"Sun, 06 Nov 1994 09:49:37 GMT", 60s},
      {"Sun, 06 Nov 1994 08:00:00 GMT", 0s},  // in the past: at once
      // Unreadable: the backoff (first retry, no jitter) applies.
      {"soon", 1s},
      {"-5", 1s},
      {"2.5", 1s},
      {"", 1s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RetryWait(1, c.header, now, 0), c.wait) << '"' << c.header << '"';
  }
}

TEST(RetryRules, RandomJitterStaysWithinItsRange) {
  for (int i = 0; i < 1000; ++i) {
    const double jitter = RandomJitter();
    ASSERT_GE(jitter, 0.0);
    ASSERT_LT(jitter, 1.0);
  }
}

TEST(RetryPolicy, NegativeValuesCountAsZero) {
  const RetryPolicy policy = MakeRetryPolicy(-3, -1);
  EXPECT_EQ(policy.retries, 0);
  EXPECT_EQ(policy.stall_seconds, 0);
  EXPECT_EQ(MakeRetryPolicy(5, 2).retries, 5);
  EXPECT_EQ(MakeRetryPolicy(5, 2).stall_seconds, 2);
}

TEST(StallWatch, OnlySilenceCountsAndABusyLookerIsNotBlamedOnTheServer) {
  const auto start = StallWatch::Clock::now();
  StallWatch watch(3s, start);
  // A slow link: one byte every 2.9 s never stalls.
  auto now = start;
  for (int i = 0; i < 10; ++i) {
    for (int step = 0; step < 29; ++step) {
      now += 100ms;
      ASSERT_FALSE(watch.Stalled(now)) << i << "/" << step;
    }
    watch.Data();
  }
  // Looks every half second: silent for 3 s is stalled.
  watch.Stalled(now);
  for (int step = 1; step < 6; ++step) EXPECT_FALSE(watch.Stalled(now + step * 500ms)) << step;
  EXPECT_TRUE(watch.Stalled(now + 3s));

  // One look after a long gap (the looker was busy) counts a second only.
  StallWatch busy(3s, start);
  EXPECT_FALSE(busy.Stalled(start + 10s));
  EXPECT_FALSE(busy.Stalled(start + 11s));
  EXPECT_TRUE(busy.Stalled(start + 12s));

  StallWatch never(0s, start);
  EXPECT_FALSE(never.Stalled(start + 1s));
  EXPECT_FALSE(never.Stalled(start + 100000s));
}

}  // namespace
}  // namespace tf::http
