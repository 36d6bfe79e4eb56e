// Downloads that meet a flaky network: retries, Retry-After, resume and
// stalls, against an in-process HTTP server on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "http_test_server.h"
#include "internal/download/download_batch.h"
#include "test_support.h"
#include "update_scene.h"

namespace tf {
namespace {

using namespace std::chrono_literals;
using testing::HttpTestServer;
using testing::ReadFile;
using testing::ScopedRecordingLogger;
using testing::StringReplyWriter;
using testing::TempDir;

using Clock = std::chrono::steady_clock;

// Bytes that differ along the body, so a misplaced piece shows in the MD5.
std::string Pattern(size_t size) {
  std::string body(size, '\0');
  uint32_t x = 12345;
  for (char& c : body) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return body;
}

// Lines without the rate: "[%]1/2/123.000000" -> "[%]1/2".
std::vector<std::string> Replies(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find('\n', start);
    std::string line = text.substr(start, end - start);
    if (line.starts_with("[%]")) line = line.substr(0, line.rfind('/'));
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

class DownloadRetryTest : public ::testing::Test {
 protected:
  // Answers GET /files/<key> with handlers[n] on its n-th request (the
  // last one from then on).
  void Answer(const std::string& key, std::vector<Handler> handlers) {
    auto calls = std::make_shared<std::atomic<size_t>>(0);
    server.Get(HttpTestServer::Literal("/files/" + key),
               [calls, handlers = std::move(handlers)](const httplib::Request& req,
                                                       httplib::Response& res) {
                 const size_t n = calls->fetch_add(1);
                 handlers[std::min(n, handlers.size() - 1)](req, res);
               });
  }

  Result<DownloadOutcome> Run(const std::vector<std::string>& keys, http::RetryPolicy retry,
                              int32_t workers = 2) {
    server.Start();
    return ProcessDownloads(server.Url("/files"), keys, folder.path(), workers, false, &replies,
                            &expected, retry);
  }

  std::vector<testing::CapturedRecord> Retries() { return log->WithMessage("retrying download"); }

  HttpTestServer server{16};
  TempDir folder;
  ScopedRecordingLogger log;
  StringReplyWriter replies;
  FileList expected;
};

Handler Answering(int status, std::string retry_after = "") {
  return [status, retry_after](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    if (!retry_after.empty()) res.set_header("Retry-After", retry_after);
    res.set_content("busy, come back later", "text/plain");
  };
}

Handler Body(std::string body) {
  return [body = std::move(body)](const httplib::Request&, httplib::Response& res) {
    res.status = 200;
    res.set_content(body, "application/octet-stream");
  };
}

TEST_F(DownloadRetryTest, BusyServerAnswersAfterOneRetry) {
  Answer("a", {Answering(503), Body("alpha")});
  expected["a"] = testing::EntryOf("alpha");
  const auto start = Clock::now();
  auto outcome = Run({"a"}, {3, 0});
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->failed_keys.empty());
  EXPECT_EQ(ReadFile(folder / "a"), "alpha");
  EXPECT_GE(Clock::now() - start, 1s);
  // Only the final outcome is reported.
  EXPECT_EQ(Replies(replies.text), (std::vector<std::string>{"[F]a", "[%]1/1"}));
  EXPECT_EQ(log->Count("download failed"), 0u);
  const auto retries = Retries();
  ASSERT_EQ(retries.size(), 1u);
  EXPECT_EQ(retries[0].level, log::Level::kWarn);
  EXPECT_EQ(retries[0].Field("key"), "a");
  EXPECT_EQ(retries[0].Field("attempt"), "2");
  EXPECT_EQ(retries[0].Field("reason"), "server returned 503 Service Unavailable");
  const int wait = std::stoi(retries[0].Field("wait"));
  EXPECT_GE(wait, 1000);
  EXPECT_LE(wait, 1250);
  EXPECT_EQ(server.RequestCount("/files/a"), 2u);
}

TEST_F(DownloadRetryTest, RetryAfterIsWaitedFor) {
  Answer("a", {Answering(429, "2"), Body("alpha")});
  expected["a"] = testing::EntryOf("alpha");
  const auto start = Clock::now();
  auto outcome = Run({"a"}, {3, 0});
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->failed_keys.empty());
  const auto took = Clock::now() - start;
  EXPECT_GE(took, 2s);
  EXPECT_LT(took, 4s);
  ASSERT_EQ(Retries().size(), 1u);
  EXPECT_EQ(Retries()[0].Field("wait"), "2000");
}

// Refusals that another attempt can't change are asked for once.
TEST_F(DownloadRetryTest, PermanentFailuresAreAskedForOnce) {
  Answer("missing", {Answering(404)});
  Answer("forbidden", {Answering(403)});
  Answer("wrong", {Body("the fake content")});
  expected["missing"] = testing::EntryOf("x");
  expected["forbidden"] = testing::EntryOf("x");
  expected["wrong"] = testing::EntryOf("the real content");
  auto outcome = Run({"missing", "forbidden", "wrong"}, {3, 0});
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->failed_keys.size(), 3u);
  for (const char* key : {"missing", "forbidden", "wrong"}) {
    EXPECT_EQ(server.RequestCount(std::string("/files/") + key), 1u) << key;
  }
  EXPECT_TRUE(Retries().empty());
}

// The first answer offers ranges and names its version, then the
// connection drops; the retry asks for the rest of that version only.
TEST_F(DownloadRetryTest, BodyCutShortResumesWithARangeRequest) {
  const std::string body = Pattern(1 << 20);
  const size_t cut = 600000;
  Answer("big", {
      [&body, cut](const httplib::Request&, httplib::Response& res) {
        res.status = 200;
        res.set_header("Accept-Ranges", "bytes");
        res.set_header("ETag", "\"v1\"");
        res.set_content_provider(body.size(), "application/octet-stream",
                                 [&body, cut](size_t offset, size_t, httplib::DataSink& sink) {
                                   if (offset < cut) sink.write(body.data() + offset, cut - offset);
                                   return false;
                                 });
      },
      // Left at -1, the status becomes 206 and the body its asked-for range.
      [&body](const httplib::Request&, httplib::Response& res) {
        res.set_header("Accept-Ranges", "bytes");
        res.set_header("ETag", "\"v1\"");
        res.set_content(body, "application/octet-stream");
      },
  });
  expected["big"] = testing::EntryOf(body);
  auto outcome = Run({"big"}, {3, 0});
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->failed_keys.empty()) << log->WithMessage("download failed").at(0).Field("error");
  EXPECT_TRUE(ReadFile(folder / "big") == body);
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Header("Range"), "");
  const std::string range = requests[1].Header("Range");
  ASSERT_TRUE(range.starts_with("bytes=") && range.ends_with("-")) << range;
  const size_t from = std::stoul(range.substr(6));
  EXPECT_GT(from, 0u);
  EXPECT_LE(from, cut);
  EXPECT_EQ(requests[1].Header("If-Range"), "\"v1\"");
  // The range counts the bytes as stored.
  EXPECT_EQ(requests[1].Header("Accept-Encoding"), "identity");
  ASSERT_EQ(Retries().size(), 1u);
  EXPECT_EQ(Retries()[0].Field("attempt"), "2");
}

// The server changed the file after the first answer was cut, but not its
// validator: the resumed request gets the rest of the new file behind the
// start of the old one. That body fails to verify; when a retry is left,
// the file is fetched once more from its first byte.
struct ChangedUnderResume {
  const char* name;
  bool longer;      // the new file is longer than listed, else its digest differs
  int32_t retries;
  size_t requests;  // that reach the server
  const char* error;  // how the key's final error begins, or nullptr: it arrives
};

void PrintTo(const ChangedUnderResume& c, std::ostream* out) { *out << c.name; }

class ResumedMismatchTest : public DownloadRetryTest,
                            public ::testing::WithParamInterface<ChangedUnderResume> {};

TEST_P(ResumedMismatchTest, ResumedBodyThatFailsToVerifyIsFetchedAgainFromZero) {
  const ChangedUnderResume& c = GetParam();
  const std::string old_body = Pattern(1 << 20);
  std::string new_body = old_body;
  new_body[0] = static_cast<char>(new_body[0] ^ 0x55);  // differs before the cut
  const std::string changed = c.longer ? new_body + std::string(300000, 'x') : new_body;
  const size_t cut = 600000;
  const auto versioned = [](httplib::Response& res) {
    res.set_header("Accept-Ranges", "bytes");
    res.set_header("ETag", "\"v1\"");
  };
  Answer("big", {
      [&, cut](const httplib::Request&, httplib::Response& res) {
        versioned(res);
        res.set_content_provider(old_body.size(), "application/octet-stream",
                                 [&old_body, cut](size_t offset, size_t, httplib::DataSink& sink) {
                                   if (offset < cut) sink.write(old_body.data() + offset, cut - offset);
                                   return false;
                                 });
      },
      // A range is answered with 206 from the changed file.
      [&](const httplib::Request&, httplib::Response& res) {
        versioned(res);
        res.set_content(changed, "application/octet-stream");
      },
      [&](const httplib::Request&, httplib::Response& res) {
        versioned(res);
        res.set_content(new_body, "application/octet-stream");
      },
  });
  expected["big"] = testing::EntryOf(new_body);
  auto outcome = Run({"big"}, {c.retries, 0});
  ASSERT_TRUE(outcome);
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), c.requests);
  if (c.error == nullptr) {
    EXPECT_TRUE(outcome->failed_keys.empty()) << log->WithMessage("download failed").at(0).Field("error");
    EXPECT_TRUE(ReadFile(folder / "big") == new_body);
    // From its first byte, without naming a version.
    EXPECT_EQ(requests[2].Header("Range"), "");
    const auto retries = Retries();
    ASSERT_EQ(retries.size(), 2u);
    EXPECT_EQ(retries[1].Field("attempt"), "3");
    EXPECT_TRUE(retries[1].Field("reason").starts_with("content does not match the list"))
        << retries[1].Field("reason");
  } else {
    EXPECT_EQ(outcome->failed_keys, std::vector<std::string>{"big"});
    const auto failed = log->WithMessage("download failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_TRUE(failed[0].Field("error").starts_with(c.error)) << failed[0].Field("error");
    EXPECT_EQ(Retries().size(), c.requests - 1);
    EXPECT_FALSE(testing::Exists(folder / "big"));
  }
  if (c.requests > 1) {
    EXPECT_TRUE(requests[1].Header("Range").starts_with("bytes=")) << requests[1].Header("Range");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResumedMismatchTest,
    ::testing::Values(
        ChangedUnderResume{"DigestDiffers", false, 3, 3, nullptr},
        ChangedUnderResume{"LongerThanListed", true, 3, 3, nullptr},
        // The resume took the only retry: the mismatch is final.
        ChangedUnderResume{"NoRetryLeftForAFreshStart", false, 1, 2,
                           "content does not match the list: md5"},
        ChangedUnderResume{"NoRetryLeftWhenLonger", true, 1, 2,
                           "content does not match the list: more than"},
        // Without retries the cut is final: nothing is resumed.
        ChangedUnderResume{"NoRetries", false, 0, 1, ""}),
    [](const ::testing::TestParamInfo<ChangedUnderResume>& info) {
      return std::string(info.param.name);
    });

// Sends `body` without announcing a length (so no range is cut from it),
// dropping the connection after `cut` bytes when `cut` is set.
Handler Chunked(const std::string& body, size_t cut = 0) {
  return [&body, cut](const httplib::Request&, httplib::Response& res) {
    res.status = 200;
    res.set_header("Accept-Ranges", "bytes");
    res.set_header("Last-Modified", "Sun, 06 Nov 1994 08:49:37 GMT");
    res.set_chunked_content_provider(
        "application/octet-stream", [&body, cut](size_t offset, httplib::DataSink& sink) {
          const size_t end = cut > 0 ? cut : body.size();
          if (offset >= end) {
            if (cut > 0) return false;
            sink.done();
            return true;
          }
          return sink.write(body.data() + offset, std::min<size_t>(64 * 1024, end - offset));
        });
  };
}

// The retry asks for the rest, the server sends all of it again: the file
// starts over and still arrives whole.
TEST_F(DownloadRetryTest, ServerThatIgnoresTheRangeRestartsTheBodyFromZero) {
  const std::string body = Pattern(1 << 20);
  Answer("big", {Chunked(body, 700000), Chunked(body)});
  expected["big"] = testing::EntryOf(body);
  auto outcome = Run({"big"}, {3, 0});
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->failed_keys.empty()) << log->WithMessage("download failed").at(0).Field("error");
  EXPECT_TRUE(ReadFile(folder / "big") == body);
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[1].Header("Range").starts_with("bytes=")) << requests[1].Header("Range");
  EXPECT_EQ(requests[1].Header("If-Range"), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(testing::ReadTree(folder.path()).size(), 1u);  // nothing left beside it
}

// Headers, then silence: the transfer counts as stalled after the stall
// time and is tried again.
TEST_F(DownloadRetryTest, SilentServerStallsAndIsRetried) {
  std::atomic<bool> stop{false};
  Answer("a", {
      [&stop](const httplib::Request&, httplib::Response& res) {
        res.status = 200;
        res.set_chunked_content_provider(
            "application/octet-stream", [&stop](size_t offset, httplib::DataSink& sink) {
              if (offset == 0) return sink.write("al", 2);
              for (int i = 0; i < 2000 && !stop; ++i) std::this_thread::sleep_for(5ms);
              return false;
            });
      },
      Body("alpha"),
  });
  expected["a"] = testing::EntryOf("alpha");
  const auto start = Clock::now();
  auto outcome = Run({"a"}, {3, 1});
  const auto took = Clock::now() - start;
  stop = true;
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->failed_keys.empty());
  EXPECT_EQ(ReadFile(folder / "a"), "alpha");
  ASSERT_EQ(Retries().size(), 1u);
  EXPECT_EQ(Retries()[0].Field("reason"), "stalled: no data for 1 s");
  // One stall time, one backoff of at most 1.25 s, and a margin.
  EXPECT_GE(took, 2s);
  EXPECT_LT(took, 4s);
}

TEST_F(DownloadRetryTest, ExhaustedRetriesFailTheKey) {
  Answer("a", {Answering(500)});
  expected["a"] = testing::EntryOf("alpha");
  auto outcome = Run({"a"}, {2, 0});
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->failed_keys, std::vector<std::string>{"a"});
  EXPECT_EQ(Replies(replies.text), (std::vector<std::string>{"[X]a", "[%]1/1"}));
  EXPECT_EQ(server.RequestCount("/files/a"), 3u);
  const auto retries = Retries();
  ASSERT_EQ(retries.size(), 2u);
  EXPECT_EQ(retries[0].Field("attempt"), "2");
  EXPECT_EQ(retries[1].Field("attempt"), "3");
  EXPECT_GE(std::stoi(retries[1].Field("wait")), 2000);
  const auto failed = log->WithMessage("download failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].Field("error"), "server returned 500 Internal Server Error");
  EXPECT_FALSE(testing::Exists(folder / "a"));
}

// Without retries a transient failure fails at once; without a stall time
// a pause of any length is waited out.
TEST_F(DownloadRetryTest, NoRetriesAndNoStallBehaveAsBefore) {
  Answer("busy", {Answering(503), Body("never asked")});
  server.ServeSlow("/files/pausing", "paused", 3, 1500ms);
  expected["busy"] = testing::EntryOf("never asked");
  expected["pausing"] = testing::EntryOf("paused");
  const auto start = Clock::now();
  auto outcome = Run({"busy", "pausing"}, http::kSingleAttempt);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->failed_keys, std::vector<std::string>{"busy"});
  EXPECT_EQ(server.RequestCount("/files/busy"), 1u);
  EXPECT_EQ(ReadFile(folder / "pausing"), "paused");
  EXPECT_TRUE(Retries().empty());
  EXPECT_LT(Clock::now() - start, 5s);
}

// A transfer waiting for its retry holds no worker: with one worker the
// others are fetched meanwhile, and the waiting key is reported last.
TEST_F(DownloadRetryTest, WaitingTransfersLeaveTheirWorkerToOthers) {
  Answer("first", {Answering(503, "2"), Body("one")});
  Answer("second", {Body("two")});
  Answer("third", {Body("three")});
  expected = testing::ListOf({{"first", "one"}, {"second", "two"}, {"third", "three"}});
  auto outcome = Run({"first", "second", "third"}, {3, 0}, 1);
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->failed_keys.empty());
  EXPECT_EQ(Replies(replies.text),
            (std::vector<std::string>{"[F]second", "[%]1/3", "[F]third", "[%]2/3", "[F]first",
                                      "[%]3/3"}));
  EXPECT_LE(server.max_in_flight(), 1);
}

}  // namespace
}  // namespace tf
