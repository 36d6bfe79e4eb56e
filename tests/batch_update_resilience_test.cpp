// The real program updating a folder from a server that drops one
// transfer in twenty part way: every file arrives in one run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include "child_process.h"
#include "http_test_server.h"
#include "test_support.h"
#include "update_scene.h"

namespace tf {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::Files;
using testing::HttpTestServer;
using testing::TempDir;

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

  TempDir dir;
  const std::string folder = dir / "game";
  const std::string filea = dir / "local.nfo";
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(SaveList({}, filea));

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

}  // namespace
}  // namespace tf
