// Updates of changed large files by delta, through the program: the file
// ends exact, the server is asked only for byte ranges of what changed, and
// anything a delta can't be trusted or served for falls back to a whole
// download in the same run.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "byte_strings.h"
#include "child_process.h"
#include "http_test_server.h"
#include "internal/delta/block_index.h"
#include "internal/delta/block_index_folder.h"
#include "internal/delta/block_sums.h"
#include "internal/download/download_batch.h"
#include "test_support.h"
#include "update_scene.h"

namespace tf {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::HttpTestServer;
using testing::TempDir;

constexpr size_t kFileSize = 3 << 20;

struct Scene {
  std::string old_file;
  std::string new_file;
};

Scene MakeScene(int kind) {
  std::mt19937 random(41 + kind);
  Scene scene;
  scene.old_file = testing::RandomBytes(kFileSize, random);
  scene.new_file = scene.old_file;
  if (kind == 0) {
    scene.new_file.replace(1 << 20, 30000, testing::RandomBytes(30000, random));  // clustered
  } else if (kind == 1) {
    for (int edit = 0; edit < 20; ++edit) {  // scattered
      scene.new_file.replace(random() % (kFileSize - 500), 500, testing::RandomBytes(500, random));
    }
  } else {
    scene.new_file.insert(kFileSize / 2 + 77, testing::RandomBytes(30000, random));  // inserted
  }
  return scene;
}

std::string IndexOf(const std::string& content) {
  delta::BlockIndexBuilder builder(static_cast<int64_t>(content.size()));
  builder.Update(testing::AsBytes(content));
  const std::string hash = testing::Md5Hex(content);
  return delta::EncodeBlockIndex(builder.Finish(*delta::DigestBytes(hash)));
}

// Bytes asked for in one Range header ("bytes=a-b,c-d").
int64_t RangeBytes(const std::string& range) {
  int64_t total = 0;
  std::string ranges = range.substr(range.find('=') + 1);
  size_t at = 0;
  while (at < ranges.size()) {
    const size_t comma = ranges.find(',', at);
    const std::string one = ranges.substr(at, comma - at);
    const size_t dash = one.find('-');
    total += std::stoll(one.substr(dash + 1)) - std::stoll(one.substr(0, dash)) + 1;
    at = comma == std::string::npos ? ranges.size() : comma + 1;
  }
  return total;
}

// Answers a range request with its first range of `content` alone, as a
// plain 206 (no multipart body), the way a server of one range an answer
// does. With `cut_after` the connection drops once that many bytes of the
// body went out.
void AnswerOneRange(const httplib::Request& req, httplib::Response& res, const std::string& content,
                    size_t cut_after = std::string::npos) {
  const auto [first, last] = req.ranges.front();
  const size_t size = content.size();
  const size_t start = first < 0 ? size - static_cast<size_t>(last) : static_cast<size_t>(first);
  const size_t end = first < 0 || last < 0 ? size - 1 : std::min(static_cast<size_t>(last), size - 1);
  // The test server would cut its own multipart answer from these; this
  // one answers for itself.
  const_cast<httplib::Request&>(req).ranges.clear();
  res.status = 206;
  res.set_header("Content-Range",
                 "bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" + std::to_string(size));
  const size_t length = end - start + 1;
  if (cut_after >= length) {
    res.set_content(content.substr(start, length), "application/octet-stream");
    return;
  }
  res.set_content_provider(length, "application/octet-stream",
                           [&content, start, cut_after](size_t, size_t, httplib::DataSink& sink) {
                             sink.write(content.data() + start, cut_after);
                             return false;  // the connection drops mid-body
                           });
}

struct ToolRun {
  int status;
  std::string err;
};

// One client and one server: the server has the new version of big.bin
// under /f/, the list under /list.nfo and, unless `index` is empty, the
// index beside it; the client's folder holds the old version and its local
// list says so.
class DeltaScene {
 public:
  DeltaScene(const Scene& scene, std::string index,
             std::function<void(const httplib::Request&, httplib::Response&)> serve_file = {})
      : scene_(scene) {
    if (!serve_file) {
      serve_file = [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(scene_.new_file, "application/octet-stream");
      };
    }
    server_.Get("/f/big.bin", std::move(serve_file));
    server_.Serve("/list.nfo", 200, testing::ListBytes(testing::ListOf({{"big.bin", scene.new_file}})));
    if (!index.empty()) server_.Serve("/list.nfo.blocks/big.bin.blk", 200, std::move(index));
    server_.Start();
    testing::WriteFile(dir_ / "game/big.bin", scene.old_file);
    if (!SaveList(testing::ListOf({{"big.bin", scene.old_file}}), dir_ / "local.nfo")) {
      ADD_FAILURE() << "cannot save the local list";
    }
  }

  ToolRun Update() {
    ChildProcess tool({TALLYFORGE_BINARY, "-c", "upd", "-a", dir_ / "local.nfo", "-b",
                       server_.Url("/list.nfo"), "-f", dir_ / "game", "-u", server_.Url("/f")},
                      "");
    const int status = tool.Wait(120s);
    return {status, tool.err()};
  }

  // What the file's requests asked for: bytes in all, and whether any asked
  // for the whole file.
  struct Asked {
    int64_t bytes = 0;
    size_t requests = 0;
    bool whole = false;
  };
  Asked FileRequests() const {
    Asked asked;
    for (const auto& request : server_.Requests()) {
      if (request.path != "/f/big.bin") continue;
      ++asked.requests;
      const std::string range = request.Header("Range");
      if (range.empty()) {
        asked.whole = true;
      } else {
        asked.bytes += RangeBytes(range);
      }
    }
    return asked;
  }

  // The update ended well, the file is the new version and the stored list
  // the server's.
  void ExpectUpdated(const ToolRun& run) {
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(testing::ReadFile(dir_ / "game/big.bin") == scene_.new_file);
    EXPECT_EQ(testing::UpdateScene::Stored(dir_ / "local.nfo"),
              testing::ListOf({{"big.bin", scene_.new_file}}));
  }

 private:
  const Scene& scene_;
  HttpTestServer server_;
  TempDir dir_;
};

TEST(DeltaUpdate, ChangedBytesAloneAreFetchedAndTheFileIsExact) {
  const struct {
    int kind;
    const char* what;
    int64_t at_most;
  } cases[] = {{0, "clustered", 30000 + 3 * 4096}, {1, "scattered", 20 * (500 + 2 * 4096)},
               {2, "inserted", 30000 + 3 * 4096}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Scene scene = MakeScene(c.kind);
    DeltaScene delta(scene, IndexOf(scene.new_file));
    const ToolRun run = delta.Update();
    delta.ExpectUpdated(run);
    const auto asked = delta.FileRequests();
    EXPECT_FALSE(asked.whole);
    EXPECT_GT(asked.requests, 0u);
    EXPECT_LE(asked.requests, 64u);
    EXPECT_LE(asked.bytes, c.at_most);
    EXPECT_NE(run.err.find("\tdelta download\t"), std::string::npos) << run.err;
  }
}

// Whatever keeps a delta from serving, the file still arrives whole and
// exact in the same run, and nothing is reported as failed.
TEST(DeltaUpdate, WhatADeltaCantServeIsFetchedWhole) {
  const Scene scene = MakeScene(0);
  const Scene other = MakeScene(1);
  std::string forged = IndexOf(scene.new_file);
  // The digest is right but the blocks' sums are another file's: the old
  // copy's blocks land at the wrong places, and the result fails its check.
  const std::string wrong_blocks = IndexOf(other.old_file);
  forged.replace(40, forged.size() - 40, wrong_blocks.substr(40, forged.size() - 40));
  const auto ignores_ranges = [&](const httplib::Request&, httplib::Response& res) {
    res.status = 200;
    res.set_content_provider(scene.new_file.size(), "application/octet-stream",
                             [&](size_t offset, size_t length, httplib::DataSink& sink) {
                               sink.write(scene.new_file.data() + offset, length);
                               return true;
                             });
  };
  const struct {
    const char* what;
    std::string index;
    std::function<void(const httplib::Request&, httplib::Response&)> serve_file;
  } cases[] = {
      {"no index", "", {}},
      {"index of another version", IndexOf(other.new_file), {}},
      {"malformed index", "not an index", {}},
      {"index larger than allowed", std::string(kFileSize / 100 + 65537, 'x'), {}},
      {"forged blocks", forged, {}},
      {"server ignores ranges", IndexOf(scene.new_file), ignores_ranges},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DeltaScene delta(scene, c.index, c.serve_file);
    const ToolRun run = delta.Update();
    delta.ExpectUpdated(run);
    EXPECT_TRUE(delta.FileRequests().whole);
    EXPECT_NE(run.err.find("\tdelta download not used\t"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("download failed"), std::string::npos) << run.err;
  }
}

// A server that answers a request for several ranges with the first one
// alone, as a plain 206 (no multipart body): the rest is asked for one
// range a request, and still only what changed is fetched.
TEST(DeltaUpdate, AServerOfOneRangeAnAnswerIsAskedRangeByRange) {
  const Scene scene = MakeScene(1);  // scattered: many ranges
  const auto first_range_only = [&](const httplib::Request& req, httplib::Response& res) {
    if (req.ranges.empty()) {
      res.set_content(scene.new_file, "application/octet-stream");
      return;
    }
    AnswerOneRange(req, res, scene.new_file);
  };
  DeltaScene delta(scene, IndexOf(scene.new_file), first_range_only);
  const ToolRun run = delta.Update();
  delta.ExpectUpdated(run);
  const auto asked = delta.FileRequests();
  EXPECT_FALSE(asked.whole);
  EXPECT_GT(asked.requests, 2u);
  EXPECT_LE(asked.requests, 64u);
  EXPECT_NE(run.err.find("\tdelta download\t"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("delta download not used"), std::string::npos) << run.err;
}

// A range answer cut halfway is continued from the first byte not yet put
// together, as a retry: the file still comes by delta, not whole.
TEST(DeltaUpdate, ARangeAnswerCutHalfwayIsContinued) {
  const Scene scene = MakeScene(0);  // clustered: one range
  std::atomic<int> answers{0};
  const auto cut_first = [&](const httplib::Request& req, httplib::Response& res) {
    if (answers++ > 0 || req.ranges.size() != 1) {
      res.set_content(scene.new_file, "application/octet-stream");
      return;
    }
    const auto [first, last] = req.ranges.front();
    AnswerOneRange(req, res, scene.new_file, static_cast<size_t>(last - first + 1) / 2);
  };
  DeltaScene delta(scene, IndexOf(scene.new_file), cut_first);
  const ToolRun run = delta.Update();
  delta.ExpectUpdated(run);
  const auto asked = delta.FileRequests();
  EXPECT_FALSE(asked.whole);
  EXPECT_EQ(asked.requests, 2u);
  EXPECT_NE(run.err.find("retrying download"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("\tdelta download\t"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("delta download not used"), std::string::npos) << run.err;
}

// A delta runs beside the whole downloads of the other files: a small file
// arrives while a slow range answer is still on its way.
TEST(DeltaUpdate, OtherFilesArriveWhileADeltaRuns) {
  const Scene scene = MakeScene(0);
  HttpTestServer server;
  std::atomic<bool> small_asked{false};
  std::atomic<bool> range_answered_after_small{false};
  server.Get("/f/big.bin", [&](const httplib::Request& req, httplib::Response& res) {
    if (!req.ranges.empty()) {
      for (int i = 0; i < 500 && !small_asked; ++i) std::this_thread::sleep_for(10ms);
      range_answered_after_small = small_asked.load();
    }
    res.set_content(scene.new_file, "application/octet-stream");
  });
  server.Get("/f/small.txt", [&](const httplib::Request&, httplib::Response& res) {
    small_asked = true;
    res.set_content("small, new", "text/plain");
  });
  const FileList published = testing::ListOf({{"big.bin", scene.new_file}, {"small.txt", "small, new"}});
  server.Serve("/list.nfo", 200, testing::ListBytes(published));
  server.Serve("/list.nfo.blocks/big.bin.blk", 200, IndexOf(scene.new_file));
  server.Start();
  TempDir dir;
  testing::WriteFile(dir / "game/big.bin", scene.old_file);
  testing::WriteFile(dir / "game/small.txt", "small, old");
  ASSERT_TRUE(SaveList(testing::ListOf({{"big.bin", scene.old_file}, {"small.txt", "small, old"}}),
                       dir / "local.nfo"));
  ChildProcess tool({TALLYFORGE_BINARY, "-c", "upd", "-a", dir / "local.nfo", "-b",
                     server.Url("/list.nfo"), "-f", dir / "game", "-u", server.Url("/f")},
                    "");
  ASSERT_EQ(tool.Wait(120s), 0) << tool.err();
  EXPECT_TRUE(range_answered_after_small);
  EXPECT_TRUE(testing::ReadFile(dir / "game/big.bin") == scene.new_file);
  EXPECT_EQ(testing::ReadFile(dir / "game/small.txt"), "small, new");
  EXPECT_EQ(testing::UpdateScene::Stored(dir / "local.nfo"), published);
  EXPECT_NE(tool.err().find("\tdelta download\t"), std::string::npos) << tool.err();
}

// A file brought up to date by delta is told to the progress record the
// moment it is in place, ending the temporary name it was announced under,
// as a file fetched whole is: an interruption before the list is saved
// does not fetch it again.
TEST(DeltaUpdate, TheLandingIsRecordedTheMomentTheFileIsInPlace) {
  const Scene scene = MakeScene(0);
  HttpTestServer server;
  server.Get("/f/big.bin", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(scene.new_file, "application/octet-stream");
  });
  server.Start();
  TempDir dir;
  const std::string folder = dir / "game";
  const std::string list = dir / "list.nfo";
  testing::WriteFile(folder + "/big.bin", scene.old_file);
  testing::WriteFile(*delta::BlockIndexPath(list, "big.bin"), IndexOf(scene.new_file));
  struct Sink : ProgressSink {
    void Landed(std::string_view key, const FileEntry&, const std::string& os_path,
                const std::string& partial) override {
      std::lock_guard lock(mutex);
      landed.push_back(std::string(key));
      exact = testing::ReadFile(os_path) == *new_file;
      landed_partial = partial;
    }
    void Gone(std::string_view, const std::string&, const std::string&) override { ADD_FAILURE(); }
    Status PartialStarted(std::string_view, const FileEntry&, const std::string& path,
                          const std::string&) override {
      std::lock_guard lock(mutex);
      started.push_back(path);
      return {};
    }
    void PartialEnded(const std::string& path) override {
      ADD_FAILURE() << "a landing ends its partial itself: " << path;
    }
    const std::string* new_file = nullptr;
    std::mutex mutex;
    std::vector<std::string> landed;
    std::vector<std::string> started;
    std::string landed_partial;
    bool exact = false;
  } sink;
  sink.new_file = &scene.new_file;
  const FileList expected = testing::ListOf({{"big.bin", scene.new_file}});

  auto outcome = ProcessDownloads(server.Url("/f"), {"big.bin"}, folder, 2, false, nullptr,
                                  &expected, http::kSingleAttempt, list, nullptr, &sink);

  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->failed_keys.empty());
  for (const auto& request : server.Requests()) EXPECT_FALSE(request.Header("Range").empty());
  EXPECT_EQ(sink.landed, std::vector<std::string>{"big.bin"});
  EXPECT_TRUE(sink.exact);
  ASSERT_EQ(sink.started.size(), 1u);
  EXPECT_EQ(sink.landed_partial, sink.started[0]);
}

}  // namespace
}  // namespace tf
