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

// A link as the watch sees it: every `every` another `bytes` arrive, the
// watch looking every 100 ms; gives the time of the first stall, if any,
// within `for_at_most`. `body` is the length announced (0: none).
struct Link {
  const char* name;
  int64_t bytes;
  std::chrono::milliseconds every;
  int64_t body;
  std::optional<std::chrono::milliseconds> stalls_after;
};

TEST(StallWatch, LinksThatBringLessThanAKibPerStallTimeAreCut) {
  const Link links[] = {
      {"silent", 0, 1s, 0, 3s},
      {"a byte every 2.9 s", 1, 2900ms, 0, 3s},
      {"999 bytes per 3 s", 333, 1s, 0, 3s},
      {"1200 bytes per 3 s", 200, 500ms, 0, std::nullopt},
      {"a fast link", 100000, 100ms, 0, std::nullopt},
      // The rest of a body under 1 KiB need not bring a whole KiB: 100
      // bytes a second finish a 600-byte body.
      {"the short rest of a body", 100, 1s, 600, std::nullopt},
      {"a rest that crawls", 10, 1s, 600, 3s},
  };
  for (const Link& link : links) {
    const auto start = StallWatch::Clock::now();
    StallWatch watch(3s, start);
    int64_t arrived = 0;
    std::optional<std::chrono::milliseconds> stalled;
    for (auto at = 100ms; at <= 20s && !stalled; at += 100ms) {
      if (at % link.every == 0ms) arrived += link.bytes;
      if (link.body > 0 && arrived >= link.body) break;  // done
      const std::optional<int64_t> remaining =
          link.body > 0 ? std::optional<int64_t>(link.body - arrived) : std::nullopt;
      if (watch.Stalled(start + at, arrived, remaining)) stalled = at;
    }
    EXPECT_EQ(stalled, link.stalls_after) << link.name;
  }
}

TEST(StallWatch, OurOwnPausesAreNotBlamedOnTheServer) {
  const auto start = StallWatch::Clock::now();
  // One look after a long gap (the looker was busy) counts a second only.
  StallWatch busy(3s, start);
  EXPECT_FALSE(busy.Stalled(start + 10s, 0, std::nullopt));
  EXPECT_FALSE(busy.Stalled(start + 11s, 0, std::nullopt));
  EXPECT_TRUE(busy.Stalled(start + 12s, 0, std::nullopt));

  // Held back by us for 10 s, then judged afresh: stalled a whole limit
  // after the hold ended.
  StallWatch held(3s, start);
  auto now = start;
  for (int i = 0; i < 100; ++i) {
    now += 100ms;
    held.Excuse();
    ASSERT_FALSE(held.Stalled(now, 0, std::nullopt)) << i;
  }
  for (auto after = 100ms; after < 3s; after += 100ms) {
    ASSERT_FALSE(held.Stalled(now + after, 0, std::nullopt)) << after.count();
  }
  EXPECT_TRUE(held.Stalled(now + 3s, 0, std::nullopt));

  StallWatch never(0s, start);
  EXPECT_FALSE(never.Stalled(start + 1s, 0, std::nullopt));
  EXPECT_FALSE(never.Stalled(start + 100000s, 0, std::nullopt));
}

// A count that drops began again (the next response of a redirect): what
// it counts now arrived on top of what came before.
TEST(StallWatch, ACountThatBeginsAgainAddsToWhatCame) {
  const auto start = StallWatch::Clock::now();
  StallWatch watch(3s, start);
  EXPECT_FALSE(watch.Stalled(start + 1s, 900, std::nullopt));
  EXPECT_FALSE(watch.Stalled(start + 2s, 300, std::nullopt));  // 1200 in all
  EXPECT_FALSE(watch.Stalled(start + 3s, 300, std::nullopt));
  EXPECT_TRUE(watch.Stalled(start + 4s, 300, std::nullopt));  // 300 in the last 3 s
}

}  // namespace
}  // namespace tf::http
