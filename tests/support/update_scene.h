// A managed folder, its local list and a release served over HTTP on
// 127.0.0.1: the stage every update test plays on.
//
//   UpdateScene scene;
//   scene.Publish({{"a.txt", "new a"}, {"sub/b.bin", "b"}});
//   scene.PrepareLocal({{"a.txt", "old a"}, {"gone.txt", "x"}});
//   ... run upd / update with scene.BaseSettings() ...
//   EXPECT_EQ(scene.LocalList(), scene.ServerList());
//
// Files are served under /files/<key>, the server list under /list.nfo and
// any extra list under /lists/<name>. What a key serves can change between
// runs (Serve/Break), so a second run can find a server that recovered.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "http_test_server.h"
#include "internal/listfile/list_file.h"
#include "internal/lists/file_list.h"
#include "known_digests.h"
#include "settings.h"
#include "test_support.h"

namespace tf::testing {

/// key -> content
using Files = std::map<std::string, std::string>;

inline FileEntry EntryOf(std::string_view content) {
  return {Md5Hex(content), static_cast<int64_t>(content.size())};
}

inline FileList ListOf(const Files& files) {
  FileList list;
  for (const auto& [key, content] : files) list[key] = EntryOf(content);
  return list;
}

/// Every regular file under `folder`, by key ("/" separators).
inline Files ReadTree(const std::string& folder) {
  namespace fs = std::filesystem;
  Files files;
  std::error_code ec;
  if (!fs::exists(folder, ec)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    files[fs::relative(entry.path(), folder).generic_string()] = ReadFile(entry.path().string());
  }
  return files;
}

inline void WriteTree(const std::string& folder, const Files& files) {
  std::filesystem::create_directories(folder);
  for (const auto& [key, content] : files) WriteFile(folder + NativePath("/" + key), content);
}

/// The bytes of `list` as a list file.
inline std::string ListBytes(const FileList& list) {
  TempDir scratch;
  const std::string path = scratch / "list.nfo";
  if (!SaveList(list, path)) ADD_FAILURE() << "cannot save a list for the test server";
  return ReadFile(path);
}

class UpdateScene {
 public:
  /// How one key is answered.
  struct Answer {
    int status = 200;
    std::string body;
    // Sent in pieces of `piece` bytes with `delay` before each, when set.
    size_t piece = 0;
    std::chrono::milliseconds delay{0};
    // When set, this length is announced and the connection drops after
    // the body, short of it.
    size_t announce = 0;
    // When set, the body is sent over and over and never ends.
    bool endless = false;
    // When set, sent as the Content-Disposition header.
    std::string disposition{};
    // When set, the answer offers byte ranges of a version by this name
    // (ETag), and a request for a range gets it.
    std::string etag = {};
    // With `etag`: a request for a range gets the whole body anyway, as a
    // server does whose version no longer matches the If-Range asked for.
    bool whole_always = false;
  };

  UpdateScene() {
    server.Get("/files/(.*)", [this](const httplib::Request& req, httplib::Response& res) {
      Answer answer;
      {
        std::lock_guard lock(mutex_);
        auto it = answers_.find(req.matches[1].str());
        if (it == answers_.end()) {
          res.status = 404;
          return;
        }
        answer = it->second;
      }
      if (!answer.etag.empty()) {
        res.set_header("Accept-Ranges", "bytes");
        res.set_header("ETag", answer.etag);
        auto body = std::make_shared<const std::string>(std::move(answer.body));
        const auto send = [this, body, answer](size_t offset, size_t length,
                                               httplib::DataSink& sink) {
          if (answer.delay.count() > 0) std::this_thread::sleep_for(answer.delay);
          const size_t piece = answer.piece > 0 ? answer.piece : body->size();
          const size_t n = std::min({piece, length, body->size() - offset});
          if (stopping_ || !sink.write(body->data() + offset, n)) return false;
          bytes_sent_ += static_cast<int64_t>(n);
          return true;
        };
        if (answer.whole_always && !req.ranges.empty()) {
          // No length announced: the server library cuts no range from it.
          res.status = 200;
          res.set_chunked_content_provider(
              "application/octet-stream", [send, body](size_t offset, httplib::DataSink& sink) {
                if (offset >= body->size()) {
                  sink.done();
                  return true;
                }
                return send(offset, body->size() - offset, sink);
              });
          return;
        }
        if (req.ranges.size() == 1 && req.ranges[0].first >= 0 &&
            static_cast<size_t>(req.ranges[0].first) >= body->size()) {
          // Past the end: refused, as HTTP servers do.
          res.status = 416;
          res.set_header("Content-Range", "bytes */" + std::to_string(body->size()));
          return;
        }
        // The status is left to the server library: 206 for a range.
        if (req.ranges.empty()) res.status = answer.status;
        res.set_content_provider(body->size(), "application/octet-stream", send);
        return;
      }
      res.status = answer.status;
      if (!answer.disposition.empty()) res.set_header("Content-Disposition", answer.disposition);
      if (answer.endless) {
        res.set_chunked_content_provider(
            "application/octet-stream", [this, body = answer.body](size_t, httplib::DataSink& sink) {
              return !stopping_ && sink.write(body.data(), body.size());
            });
        return;
      }
      if (answer.announce > 0) {
        res.set_content_provider(
            answer.announce, "application/octet-stream",
            [body = answer.body](size_t offset, size_t, httplib::DataSink& sink) {
              if (offset < body.size()) sink.write(body.data() + offset, body.size() - offset);
              return false;
            });
        return;
      }
      if (answer.piece == 0) {
        res.set_content(answer.body, "application/octet-stream");
        return;
      }
      auto body = std::make_shared<const std::string>(std::move(answer.body));
      res.set_content_provider(
          body->size(), "application/octet-stream",
          [this, body, answer](size_t offset, size_t length, httplib::DataSink& sink) {
            const auto until = std::chrono::steady_clock::now() + answer.delay;
            while (std::chrono::steady_clock::now() < until) {
              if (stopping_) return false;
              std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            const size_t n = std::min({answer.piece, length, body->size() - offset});
            if (!sink.write(body->data() + offset, n)) return false;
            slow_bytes_sent_ += static_cast<int64_t>(n);
            return true;
          });
    });
    server.Get("/lists/(.*)", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      auto it = lists_.find(req.matches[1].str());
      if (it == lists_.end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->second, "application/octet-stream");
    });
    server.Start();
    std::filesystem::create_directories(folder);
  }

  ~UpdateScene() {
    // Slow bodies end early, then the server lets go of its handlers
    // before the maps they read go away.
    stopping_ = true;
    server.Stop();
  }

  /// Publishes a release: serves every file and its list (as the server
  /// list at /lists/server.nfo and at `server_list_path`).
  void Publish(const Files& files) {
    published_ = files;
    {
      std::lock_guard lock(mutex_);
      answers_.clear();
      for (const auto& [key, content] : files) answers_[key] = Answer{200, content};
    }
    PublishList(ListOf(files));
  }

  /// Publishes `list` as the server list, whatever the files are.
  void PublishList(const FileList& list) {
    server_list_ = list;
    ServeList("server.nfo", list);
    if (!SaveList(list, server_list_path)) ADD_FAILURE() << "cannot save the server list";
  }

  /// Serves `list` under /lists/<name>.
  void ServeList(const std::string& name, const FileList& list) {
    ServeBytes(name, ListBytes(list));
  }

  /// Serves `bytes` as they are under /lists/<name> (a signature, a
  /// damaged list); an empty optional makes it answer 404 again.
  void ServeBytes(const std::string& name, std::optional<std::string> bytes) {
    std::lock_guard lock(mutex_);
    if (bytes) {
      lists_[name] = std::move(*bytes);
    } else {
      lists_.erase(name);
    }
  }

  /// Changes how one key is answered.
  void Serve(const std::string& key, Answer answer) {
    std::lock_guard lock(mutex_);
    answers_[key] = std::move(answer);
  }
  /// The key answers 404 from now on.
  void Break(const std::string& key) { Serve(key, Answer{404, "gone missing"}); }

  /// Puts `files` into the folder and their list at `filea`.
  void PrepareLocal(const Files& files) {
    WriteTree(folder, files);
    if (!SaveList(ListOf(files), filea)) ADD_FAILURE() << "cannot save the local list";
  }

  /// The four settings an update needs, with the server list fetched over
  /// HTTP and the local list at `filea`.
  Settings BaseSettings() const {
    Settings settings;
    settings.filea = filea;
    settings.fileb = server.Url("/lists/server.nfo");
    settings.folder = folder;
    settings.baseurl = server.Url("/files");
    settings.workers = 4;
    // A failed transfer fails at once, as it did before retries; the retry
    // tests ask for them.
    settings.retries = 0;
    return settings;
  }

  FileList ServerList() const { return server_list_; }
  /// Bytes of slow bodies sent so far, over all requests.
  int64_t SlowBytesSent() const { return slow_bytes_sent_.load(); }
  /// Body bytes sent for answers with an `etag`.
  int64_t BytesSent() const { return bytes_sent_.load(); }
  const Files& Published() const { return published_; }

  /// The list stored at `path`; fails the test when it doesn't load.
  static FileList Stored(const std::string& path) {
    auto list = LoadList(path);
    if (!list) {
      ADD_FAILURE() << "list at " << path << " does not load: " << list.error().message;
      return {};
    }
    return *list;
  }
  FileList LocalList() const { return Stored(filea); }

  /// How many file downloads the server has been asked for.
  size_t FileRequests() const {
    size_t n = 0;
    for (const auto& request : server.Requests()) n += request.path.starts_with("/files/");
    return n;
  }

  TempDir dir;
  HttpTestServer server;
  const std::string folder = dir / "game";
  const std::string filea = dir / "local.nfo";
  const std::string gone = dir / "gone";
  const std::string server_list_path = dir / "server.nfo";

 private:
  std::mutex mutex_;
  std::map<std::string, Answer> answers_;
  std::map<std::string, std::string> lists_;
  Files published_;
  FileList server_list_;
  std::atomic<bool> stopping_{false};
  std::atomic<int64_t> bytes_sent_{0};
  std::atomic<int64_t> slow_bytes_sent_{0};
};

/// A release and the one after it: a file kept, one changed, one new
/// (large), and two gone, one of them in a folder of its own.
/// The settings an update can't go without, each by its name, for tables
/// of tests that clear one of them.
struct RequiredSetting {
  const char* name;
  std::string Settings::*member;

  friend void PrintTo(const RequiredSetting& s, std::ostream* os) { *os << s.name; }
};
inline const RequiredSetting kRequiredUpdateSettings[] = {
    {"filea", &Settings::filea},
    {"fileb", &Settings::fileb},
    {"folder", &Settings::folder},
    {"baseurl", &Settings::baseurl},
};

inline const Files kOldRelease = {
    {"keep.txt", "same in both"},
    {"changed.txt", "old text"},
    {"sub/gone.txt", "bye"},
    {"sub/deeper/gone.bin", std::string(3000, 'g')},
};
inline const Files kNewRelease = {
    {"keep.txt", "same in both"},
    {"changed.txt", "new text, longer"},
    {"new.txt", "fresh"},
    {"sub/new/big.bin", std::string(300000, 'b')},
};

/// The counts line upd prints after comparing the lists.
inline std::string CountsLine(int downloads, int gone, int current, int server) {
  return "Changed/New Files: " + std::to_string(downloads) + " , Files Gone: " +
         std::to_string(gone) + " , CurrentFiles: " + std::to_string(current) +
         " , NewFiles: " + std::to_string(server) + "\n";
}

/// Reply lines without progress lines, sorted: downloads finish in no
/// fixed order.
inline std::vector<std::string> SortedWithoutProgress(const std::string& text) {
  std::vector<std::string> lines;
  for (auto& line : Lines(text)) {
    if (!line.starts_with("[%]")) lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

/// One way a single file of a release can fail to arrive; every front end
/// that downloads runs the whole table. The folder holds
/// kFailedTransferOld, the server publishes kFailedTransferNew, and `key`
/// is answered with `answer`.
struct FailedTransferCase {
  std::string name;
  std::string key;
  UpdateScene::Answer answer;
};
inline void PrintTo(const FailedTransferCase& c, std::ostream* os) { *os << c.name; }

inline const Files kFailedTransferOld = {{"a.txt", "a1"}, {"b.txt", "b1"}};
inline const Files kFailedTransferNew = {
    {"a.txt", "a2"}, {"b.txt", "b2"}, {"c.txt", "c2"}, {"d.txt", "d2"}};

inline std::vector<FailedTransferCase> FailedTransferCases() {
  return {
      {"NewKeyNotFound", "c.txt", {404, "no"}},
      {"ChangedKeyNotFound", "b.txt", {404, "no"}},
      {"ChangedKeyWithWrongContent", "b.txt", {200, "b3"}},
      {"ChangedKeyWithAnErrorPage", "b.txt", {200, "<html><body>Service unavailable</body></html>"}},
      {"NewKeyCutShort", "d.txt", {200, "d", 0, {}, 100}},
      {"NewKeyThatNeverEnds", "c.txt", {200, std::string(4096, 'z'), 0, {}, 0, true}},
  };
}

/// What the folder and the stored list hold after a run in which only
/// `c.key` failed: the new release, except that key as it was before.
inline std::pair<Files, FileList> AfterFailedTransfer(const FailedTransferCase& c) {
  Files folder = kFailedTransferNew;
  FileList list = ListOf(kFailedTransferNew);
  if (kFailedTransferOld.contains(c.key)) {
    folder[c.key] = kFailedTransferOld.at(c.key);
    list[c.key] = EntryOf(kFailedTransferOld.at(c.key));
  } else {
    folder.erase(c.key);
    list.erase(c.key);
  }
  return {folder, list};
}

}  // namespace tf::testing
