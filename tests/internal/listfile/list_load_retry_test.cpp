// Lists loaded over HTTP from a flaky server: the same retries and stall
// limit as file downloads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "http_test_server.h"
#include "internal/listfile/list_file.h"
#include "test_support.h"
#include "update_scene.h"

namespace tf {
namespace {

using namespace std::chrono_literals;
using testing::HttpTestServer;
using testing::ScopedRecordingLogger;

// A list big enough to arrive in many pieces.
FileList SomeList() {
  FileList list;
  for (int i = 0; i < 20000; ++i) {
    list["dir/file-" + std::to_string(i)] = testing::EntryOf(std::to_string(i));
  }
  return list;
}

class ListLoadRetryTest : public ::testing::Test {
 protected:
  // The n-th request for `path` gets handlers[n] (the last from then on).
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  void Answer(const std::string& path, std::vector<Handler> handlers) {
    auto calls = std::make_shared<std::atomic<size_t>>(0);
    server.Get(HttpTestServer::Literal(path), [calls, handlers = std::move(handlers)](
                                                  const httplib::Request& req,
                                                  httplib::Response& res) {
      handlers[std::min(calls->fetch_add(1), handlers.size() - 1)](req, res);
    });
  }
  Handler Whole() const {
    return [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(bytes, "application/octet-stream");
    };
  }

  const FileList list = SomeList();
  const std::string bytes = testing::ListBytes(list);
  HttpTestServer server;
  ScopedRecordingLogger log;
};

TEST_F(ListLoadRetryTest, BusyServerIsAskedAgainAndTheRetryLoggedWithTheUrlMasked) {
  Answer("/list.nfo", {[](const httplib::Request&, httplib::Response& res) {
                         res.status = 503;
                         res.set_header("Retry-After", "1");
                       },
                       Whole()});
  server.Start();
  const std::string url = "http://user:secret@127.0.0.1:" + std::to_string(server.port()) + "/list.nfo";
  auto loaded = LoadList(url, {}, {3, 0});
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(*loaded, list);
  const auto retries = log->WithMessage("retrying download");
  ASSERT_EQ(retries.size(), 1u);
  EXPECT_EQ(retries[0].level, log::Level::kWarn);
  EXPECT_EQ(retries[0].Field("url"),
            "http://xxxxx@127.0.0.1:" + std::to_string(server.port()) + "/list.nfo");
  EXPECT_EQ(retries[0].Field("attempt"), "2");
  EXPECT_EQ(retries[0].Field("reason"), "http: no such file");
  EXPECT_EQ(retries[0].Field("wait"), "1000");
}

// The first body is cut while the decoder is busy with it: the retry
// decodes the whole list afresh.
TEST_F(ListLoadRetryTest, BodyCutShortIsFetchedAgainFromItsStart) {
  ASSERT_GT(bytes.size(), 100000u);
  const Handler cut = [this](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(bytes.size(), "application/octet-stream",
                             [this](size_t offset, size_t, httplib::DataSink& sink) {
                               const size_t half = bytes.size() / 2;
                               if (offset < half) sink.write(bytes.data() + offset, half - offset);
                               return false;
                             });
  };
  Answer("/list.nfo", {cut, Whole()});
  Answer("/always-cut.nfo", {cut});
  server.Start();
  auto loaded = LoadList(server.Url("/list.nfo"), {}, {3, 0});
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(*loaded, list);
  EXPECT_EQ(server.RequestCount("/list.nfo"), 2u);

  // Without retries the cut is the answer.
  EXPECT_FALSE(LoadList(server.Url("/always-cut.nfo"), {}, http::kSingleAttempt));
  EXPECT_EQ(server.RequestCount("/always-cut.nfo"), 1u);
}

TEST_F(ListLoadRetryTest, SilentServerFailsAsStalledWithinTheStallTime) {
  std::atomic<bool> stop{false};
  server.Get("/silent", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream",
                                     [&](size_t offset, httplib::DataSink& sink) {
                                       if (offset == 0) return sink.write(bytes.data(), 10);
                                       for (int i = 0; i < 2000 && !stop; ++i) {
                                         std::this_thread::sleep_for(5ms);
                                       }
                                       return false;
                                     });
  });
  server.Start();
  const auto start = std::chrono::steady_clock::now();
  auto loaded = LoadList(server.Url("/silent"), {}, {0, 1});
  const auto took = std::chrono::steady_clock::now() - start;
  stop = true;
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message, "stalled: no data for 1 s");
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 3s);
}

TEST_F(ListLoadRetryTest, MissingListIsAskedForOnce) {
  server.Serve("/gone.nfo", 404, "no");
  server.Start();
  auto loaded = LoadList(server.Url("/gone.nfo"), {}, {3, 60});
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message, "http: no such file");
  EXPECT_EQ(server.RequestCount("/gone.nfo"), 1u);
  EXPECT_EQ(log->Count("retrying download"), 0u);
}

}  // namespace
}  // namespace tf
