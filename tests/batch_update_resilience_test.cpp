// The real program updating a folder from servers that misbehave: one that
// drops one transfer in twenty part way (every file still arrives in one
// run), and ones that crawl (cut as stalled unless they bring at least
// 1 KiB per stall time).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include "child_process.h"
#include "drip_server.h"
#include "http_test_server.h"
#include "test_support.h"
#include "update_scene.h"

namespace tf {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::DripServer;
using testing::Files;
using testing::HttpTestServer;
using testing::TempDir;

// A folder with nothing in it yet, and an empty local list beside it.
struct EmptyFolder {
  TempDir dir;
  std::string folder = dir / "game";
  std::string filea = dir / "local.nfo";
  EmptyFolder() {
    std::filesystem::create_directories(folder);
    EXPECT_TRUE(SaveList({}, filea));
  }
};

TEST(UpdResilience, ServerThatCutsOneRequestInTwentyStillDeliversEveryFile) {
  Files files;
  for (int i = 0; i < 200; ++i) {
    std::string content = "file " + std::to_string(i) + " ";
    while (content.size() < 20000) content += content;
    files["dir" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".bin"] = content;
  }
  HttpTestServer server(16);
  std::atomic<int> requests{0};
  std::atomic<int> cuts{0};
  server.Get("/files/(.*)", [&](const httplib::Request& req, httplib::Response& res) {
    const auto it = files.find(req.matches[1].str());
    if (it == files.end()) {
      res.status = 404;
      return;
    }
    const std::string& body = it->second;
    if (++requests % 20 != 0) {
      res.set_content(body, "application/octet-stream");
      return;
    }
    ++cuts;
    res.set_content_provider(body.size(), "application/octet-stream",
                             [&body](size_t offset, size_t, httplib::DataSink& sink) {
                               const size_t half = body.size() / 2;
                               if (offset < half) sink.write(body.data() + offset, half - offset);
                               return false;  // the connection drops mid-body
                             });
  });
  const std::string list = testing::ListBytes(testing::ListOf(files));
  server.Serve("/list.nfo", 200, list);
  server.Start();

  const EmptyFolder scene;
  const std::string& folder = scene.folder;
  const std::string& filea = scene.filea;

  ChildProcess tool({TALLYFORGE_BINARY, "-c", "upd", "-a", filea, "-b", server.Url("/list.nfo"),
                     "-f", folder, "-u", server.Url("/files"), "-w", "4"});
  const int status = tool.Wait(120s);
  EXPECT_EQ(status, 0) << tool.err();
  EXPECT_GE(cuts.load(), 9);
  EXPECT_TRUE(testing::ReadTree(folder) == files) << "files differ after one run";
  EXPECT_EQ(testing::UpdateScene::Stored(filea), testing::ListOf(files));
  EXPECT_NE(tool.err().find("retrying download"), std::string::npos);
  EXPECT_EQ(tool.err().find("download failed"), std::string::npos) << tool.err();
}

// A response as a crawling server sends it, a piece every half second:
// either the header lines one by one, or the headers with the first
// `piece` bytes of the body and then the body `piece` bytes at a time.
constexpr auto kCrawlGap = 500ms;

std::vector<std::string> Crawling(const std::string& body, bool drip_headers, size_t piece) {
  const std::string status = "HTTP/1.1 200 OK\r\n";
  const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
  std::vector<std::string> pieces;
  if (drip_headers) {
    pieces = {status};
    for (int i = 0; i < 30; ++i) pieces.push_back("X-Drip-" + std::to_string(i) + ": x\r\n");
    pieces.push_back(length + "\r\n" + body);
    return pieces;
  }
  pieces = {status + length + "Connection: close\r\n\r\n" + body.substr(0, piece)};
  for (size_t at = piece; at < body.size(); at += piece) pieces.push_back(body.substr(at, piece));
  return pieces;
}

struct CrawlCase {
  const char* name;
  bool list_crawls;   // the server list, else the one file
  bool drip_headers;  // else the body trickles
  size_t piece;       // body bytes per half second
  bool completes;
};

void PrintTo(const CrawlCase& c, std::ostream* out) { *out << c.name; }

class UpdCrawlTest : public ::testing::TestWithParam<CrawlCase> {};

// With a stall time of 2 s, every crawl below brings bytes every half
// second, so silence alone would never cut it.
TEST_P(UpdCrawlTest, LessThanAKibPerStallTimeIsStalledAndRetried) {
  const CrawlCase& c = GetParam();
  // When the list crawls it names many small files (so that it takes
  // several stall times at the pace that completes), else one larger file.
  Files files;
  if (c.list_crawls) {
    for (int i = 0; i < 150; ++i) files["f" + std::to_string(i)] = std::to_string(i);
  } else {
    for (int i = 0; files["slow.bin"].size() < 3000; ++i) files["slow.bin"] += std::to_string(i) + " ";
  }
  const std::string list = testing::ListBytes(testing::ListOf(files));
  const std::string& crawled = c.list_crawls ? list : files["slow.bin"];
  ASSERT_GT(crawled.size(), 2500u);  // longer than one stall time at either pace
  DripServer crawler(Crawling(crawled, c.drip_headers, c.piece), kCrawlGap);
  HttpTestServer server;
  server.Serve("/list.nfo", 200, list);
  server.Get("/files/(.*)", [&files](const httplib::Request& req, httplib::Response& res) {
    res.set_content(files.at(req.matches[1].str()), "application/octet-stream");
  });
  server.Start();

  const EmptyFolder scene;
  const std::string& folder = scene.folder;
  const std::string& filea = scene.filea;
  const std::string fileb = c.list_crawls ? crawler.Url("/list.nfo") : server.Url("/list.nfo");
  const std::string base = c.list_crawls ? server.Url("/files") : crawler.Url("/files");
  ChildProcess tool({TALLYFORGE_BINARY, "-c", "upd", "-a", filea, "-b", fileb, "-f", folder, "-u",
                     base, "-s", "2", "-t", "1"});
  const int status = tool.Wait(60s);
  if (c.completes) {
    EXPECT_EQ(status, 0) << tool.err();
    EXPECT_TRUE(testing::ReadTree(folder) == files) << tool.err();
    EXPECT_EQ(tool.err().find("retrying download"), std::string::npos) << tool.err();
    EXPECT_EQ(crawler.requests(), 1);
    return;
  }
  EXPECT_EQ(status, 1) << tool.err();  // what was asked for is not done
  EXPECT_TRUE(testing::ReadTree(folder).empty());
  // Retried once like any stall, then given up.
  EXPECT_EQ(crawler.requests(), 2);
  const std::string& err = tool.err();
  const size_t retry = err.find("retrying download");
  ASSERT_NE(retry, std::string::npos) << err;
  EXPECT_NE(err.find("stalled: no data for 2 s", retry), std::string::npos) << err;
  const size_t failed = err.find(c.list_crawls ? "failed to load" : "download failed", retry);
  ASSERT_NE(failed, std::string::npos) << err;
  EXPECT_NE(err.find("stalled: no data for 2 s", failed), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(
    Crawls, UpdCrawlTest,
    // 100 bytes a half second bring at most 500 per stall time; 400 bring
    // at least 1200 (three pieces) in any stall time: slow, never cut.
    ::testing::Values(CrawlCase{"FileBodyTrickles", false, false, 100, false},
                      CrawlCase{"FileHeadersDrip", false, true, 0, false},
                      CrawlCase{"ListBodyTrickles", true, false, 100, false},
                      CrawlCase{"ListHeadersDrip", true, true, 0, false},
                      CrawlCase{"FileAtAKibPerStallTimeArrives", false, false, 400, true},
                      CrawlCase{"ListAtAKibPerStallTimeLoads", true, false, 400, true}),
    [](const ::testing::TestParamInfo<CrawlCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tf
