// Downloads over https from a server a private CA vouches for, the
// connection dropping part way as it does on real networks.
#include <gtest/gtest.h>

#include <string>

#include "internal/download/download_batch.h"
#include "test_support.h"
#include "throwaway_ca.h"
#include "update_scene.h"

namespace tf {
namespace {

TEST(DownloadHttps, CutTlsTransferResumesAndTheFileVerifies) {
  if (!tf::testing::kThrowawayCaAvailable) GTEST_SKIP() << "the CA is made with sh and openssl";
  testing::TempDir dir;
  const auto ca = testing::MakeThrowawayCa(dir / "ca");
  testing::ScopedEnv trust("CURL_CA_BUNDLE", ca.ca_pem.c_str());
  testing::ScopedRecordingLogger log;
  std::string body;
  for (int i = 0; body.size() < 700000; ++i) body += std::to_string(i * 7919) + ",";
  testing::HttpTestServer server(ca.server);
  std::atomic<int> calls{0};
  server.Get("/files/big", [&](const httplib::Request&, httplib::Response& res) {
    res.set_header("Accept-Ranges", "bytes");
    res.set_header("ETag", "\"tls-1\"");
    if (calls++ > 0) {
      res.set_content(body, "application/octet-stream");  // a range when asked
      return;
    }
    res.status = 200;
    res.set_content_provider(body.size(), "application/octet-stream",
                             [&](size_t offset, size_t, httplib::DataSink& sink) {
                               const size_t cut = body.size() / 3;
                               if (offset < cut) sink.write(body.data() + offset, cut - offset);
                               return false;
                             });
  });
  server.Start();
  const std::string folder = dir / "game";
  const FileList expected{{"big", testing::EntryOf(body)}};
  auto outcome = ProcessDownloads(server.Url("/files"), {"big"}, folder, 1, false, nullptr,
                                  &expected, {3, 0});
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->failed_keys.empty());
  EXPECT_TRUE(testing::ReadFile(folder + "/big") == body);
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[1].Header("Range").starts_with("bytes=")) << requests[1].Header("Range");
}

}  // namespace
}  // namespace tf
