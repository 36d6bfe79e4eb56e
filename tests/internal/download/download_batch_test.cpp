// ProcessDownloads against an in-process HTTP server on 127.0.0.1.
#include "internal/download/download_batch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "child_process.h"
#include "http_test_server.h"
#include "internal/apply/own_executable.h"
#include "internal/apply/own_executable_testing.h"
#include "internal/digest/md5_streams.h"
#include "platform/fs.h"
#include "test_support.h"
#ifdef _WIN32
#include <windows.h>

#include "platform/utf16.h"
#endif
#include "update_scene.h"

namespace tf {
namespace {

using namespace std::chrono_literals;
using testing::HttpTestServer;
using testing::ReadFile;
using testing::ScopedRecordingLogger;
using testing::StringReplyWriter;
using testing::TempDir;
using testing::WriteFile;

// Every file under `dir`, relative, sorted: shows what a run left behind.
std::set<std::string> FilesUnder(const std::string& dir) {
  std::set<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) {
      files.insert(std::filesystem::relative(entry.path(), dir).generic_string());
    }
  }
  return files;
}

// "[F]k\n[%]1/3/123.456000\n..." -> {"[F]k", "[%]1/3/<rate>", ...}
std::vector<std::string> ReplyLines(const std::string& text) {
  static const std::regex rate(R"(^(\[%\]\d+/\d+/)\d+\.\d{6}$)");
  std::vector<std::string> lines;
  for (const std::string& line : testing::Lines(text)) lines.push_back(std::regex_replace(line, rate, "$1<rate>"));
  return lines;
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

class DownloadBatchTest : public ::testing::Test {
 protected:
  std::string Base() const { return server.Url("/files"); }
  std::string Path(const std::string& key) const { return folder / key; }

  Result<DownloadOutcome> Run(const std::vector<std::string>& keys, int32_t workers = 2,
                              ReplyWriter* replies = nullptr, const FileList* expected = nullptr) {
    server.Start();
    return ProcessDownloads(Base(), keys, folder.path(), workers, false, replies, expected);
  }

  HttpTestServer server{32};
  TempDir folder;
  ScopedRecordingLogger log;
};

TEST_F(DownloadBatchTest, FetchesEveryKeyWithRecordsAndReplies) {
  server.Serve("/files/a.txt", 200, "alpha");
  server.Serve("/files/new/dir/b.bin", 200, std::string(100000, 'b'));
  server.Serve("/files/same.txt", 200, "NEW!");
  WriteFile(Path("same.txt"), "old!");  // same size, other content
#ifndef _WIN32  // Windows has only a read-only attribute, and that file is kept as it is
  ::chmod(Path("same.txt").c_str(), 0750);
#endif
  StringReplyWriter replies;

  auto outcome = Run({"a.txt", "new/dir/b.bin", "same.txt"}, 1, &replies);

  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  EXPECT_TRUE(outcome->failed_keys.empty());
  EXPECT_EQ(ReadFile(Path("a.txt")), "alpha");
  EXPECT_EQ(ReadFile(Path("new/dir/b.bin")), std::string(100000, 'b'));
  EXPECT_EQ(ReadFile(Path("same.txt")), "NEW!");
  EXPECT_EQ(FilesUnder(folder.path()),
            (std::set<std::string>{"a.txt", "new/dir/b.bin", "same.txt"}));
  // A replaced file keeps its bits, a new one gets what a plain create gives.
#ifdef _WIN32
  EXPECT_EQ(ModeOf(Path("a.txt")) & 0666, 0666u);
#else
  EXPECT_EQ(ModeOf(Path("same.txt")), 0750u);
  EXPECT_EQ(ModeOf(Path("a.txt")), 0666u & ~platform::CurrentUmask());
#endif

  EXPECT_EQ(ReplyLines(replies.text),
            (std::vector<std::string>{"[F]a.txt", "[%]1/3/<rate>", "[F]new/dir/b.bin",
                                      "[%]2/3/<rate>", "[F]same.txt", "[%]3/3/<rate>"}));

  auto downloading = log->WithMessage("downloading");
  ASSERT_EQ(downloading.size(), 1u);
  EXPECT_EQ(downloading[0].Field("filecount"), "3");
  EXPECT_EQ(downloading[0].Field("from"), Base());
  auto workers = log->WithMessage("starting workers");
  ASSERT_EQ(workers.size(), 1u);
  EXPECT_EQ(workers[0].Field("count"), "1");
  auto done = log->WithMessage("done");
  ASSERT_EQ(done.size(), 3u);
  EXPECT_EQ(done[0].Field("url"), Base() + "/a.txt");
  EXPECT_EQ(done[0].Field("progress"), "100");
  EXPECT_EQ(ReplyLines(done[2].Field("info")), (std::vector<std::string>{"[%]3/3/<rate>"}));
  EXPECT_EQ(log->Count("download failed"), 0u);
}

TEST_F(DownloadBatchTest, EmptyBodyIsSuccessWithProgressZero) {
  server.Serve("/files/empty", 200, "");
  WriteFile(Path("empty"), "was here");
  ASSERT_TRUE(Run({"empty"}));
  EXPECT_EQ(ReadFile(Path("empty")), "");
  ASSERT_EQ(log->Count("done"), 1u);
  EXPECT_EQ(log->WithMessage("done")[0].Field("progress"), "0");
}

TEST_F(DownloadBatchTest, GzipBodyIsStoredDecoded) {
  const std::string text(50000, 'z');
  server.ServeGzip("/files/packed.txt", text);
  FileList expected{{"packed.txt", testing::EntryOf(text)}};
  auto outcome = Run({"packed.txt"}, 1, nullptr, &expected);
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->failed_keys.empty());
  EXPECT_EQ(ReadFile(Path("packed.txt")), text);
  EXPECT_EQ(server.Requests().at(0).Header("Accept-Encoding"), "gzip");
  EXPECT_EQ(server.Requests().at(0).Header("User-Agent"), "tallyforge/1.2.4");
}

// A gzip body decodes to far more than arrives on the wire; however much
// one read decodes to, it is stored and verified, never refused.
TEST_F(DownloadBatchTest, HighRatioGzipBodiesArriveWhole) {
  std::vector<std::string> keys;
  FileList expected;
  for (const size_t mib : {100, 300}) {
    const std::string key = "zeros" + std::to_string(mib);
    const size_t size = mib << 20;
    server.ServeGzipZeros("/files/" + key, size);
    Md5State md5;
    const std::vector<uint8_t> zeros(1 << 20);
    for (size_t done = 0; done < size; done += zeros.size()) Md5Update(md5, zeros.data(), zeros.size());
    expected[key] = FileEntry{Md5FinishHex(md5), static_cast<int64_t>(size)};
    keys.push_back(key);
  }
  auto outcome = Run(keys, 2, nullptr, &expected);
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->failed_keys.empty());
  for (const auto& failed : log->WithMessage("download failed")) ADD_FAILURE() << failed.Field("error");
  for (const auto& key : keys) {
    std::error_code missing;
    EXPECT_EQ(std::filesystem::file_size(Path(key), missing), static_cast<uintmax_t>(expected[key].Size))
        << key;
  }
}

// Each failing transfer: "[X]" line, "download failed" with the error, the
// previous file untouched and no temporary file left beside it.
TEST_F(DownloadBatchTest, FailedTransferKeepsOldFileAndLeavesNothingBehind) {
  server.Serve("/files/missing", 404, "no such file");
  server.ServeCutOff("/files/cut", 100000, std::string(30000, 'c'));
  const std::string eleven = server.RedirectChain("/hop11-", 10, "/files/good");
  const std::string ten = server.RedirectChain("/hop10-", 9, "/files/good");
  server.Redirect("/files/eleven", eleven);
  server.Redirect("/files/ten", ten);
  server.Serve("/files/good", 200, "good");
  server.Redirect("/files/to-ftp", "ftp://127.0.0.1/x");
  server.Serve("/files/wrong", 200, "the fake content");  // as long as the real one
  server.Serve("/files/short", 200, "abc");
  server.ServeEndless("/files/endless", std::string(1000, 'z'));

  struct Case {
    std::string key;
    std::string error;  // regex
  };
  const Case cases[] = {
      {"missing", "^server returned 404 Not Found$"},
      {"cut", "."},
      {"eleven", "^stopped after 10 redirects$"},
      {"to-ftp", "ftp"},
      {"wrong", "^content does not match the list: md5 [0-9a-f]{32}, size 16$"},
      {"short", "^content does not match the list: md5 [0-9a-f]{32}, size 3$"},
      {"endless", "^content does not match the list: more than 11 bytes$"},
  };
  FileList expected{{"wrong", testing::EntryOf("the real content")},
                    {"short", FileEntry{"", 4}},
                    {"endless", testing::EntryOf("eleven byte")},
                    {"missing", testing::EntryOf("good")},
                    {"cut", FileEntry{"", 100000}},
                    {"eleven", testing::EntryOf("good")},
                    {"to-ftp", testing::EntryOf("good")},
                    {"ten", testing::EntryOf("good")}};
  std::vector<std::string> keys{"ten"};
  for (const Case& c : cases) {
    keys.push_back(c.key);
    WriteFile(Path(c.key), "old " + c.key);
  }
  StringReplyWriter replies;

  auto outcome = Run(keys, 1, &replies, &expected);

  ASSERT_TRUE(outcome);
  EXPECT_EQ(ReadFile(Path("ten")), "good");
  std::vector<std::string> expected_lines{"[F]ten", "[%]1/8/<rate>"};
  std::vector<std::string> failed_keys;
  auto failures = log->WithMessage("download failed");
  ASSERT_EQ(failures.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.key);
    EXPECT_EQ(ReadFile(Path(c.key)), "old " + c.key);
    EXPECT_EQ(failures[i].Field("url"), Base() + "/" + c.key);
    EXPECT_TRUE(std::regex_search(failures[i].Field("error"), std::regex(c.error)))
        << failures[i].Field("error");
    expected_lines.push_back("[X]" + c.key);
    expected_lines.push_back("[%]" + std::to_string(i + 2) + "/8/<rate>");
    failed_keys.push_back(c.key);
  }
  EXPECT_EQ(ReplyLines(replies.text), expected_lines);
  EXPECT_EQ(outcome->failed_keys, failed_keys);
  std::set<std::string> all{"ten"};
  for (const Case& c : cases) all.insert(c.key);
  EXPECT_EQ(FilesUnder(folder.path()), all);
  EXPECT_EQ(server.RequestCount("/files/good"), 1u);  // the 11th hop is never taken
}

// The progress record hears of a key the moment its verified file is in
// place (so it can already be read there), and of no other.
TEST_F(DownloadBatchTest, LandingsAreToldOnceTheFileIsInPlace) {
  server.Serve("/files/good", 200, "good");
  server.Serve("/files/wrong", 200, "fake");
  server.Serve("/files/missing", 404, "no");
  struct Sink : ProgressSink {
    void Landed(std::string_view key, const FileEntry& entry, const std::string& os_path,
                const std::string&) override {
      std::lock_guard lock(mutex);
      told.push_back(std::string(key) + "=" + std::string(entry.Hash.view()) + "/" +
                     std::to_string(entry.Size) + ":" + ReadFile(os_path));
    }
    void Gone(std::string_view, const std::string&, const std::string&) override { ADD_FAILURE(); }
    std::mutex mutex;
    std::vector<std::string> told;
  } sink;
  const FileList expected{{"good", testing::EntryOf("good")},
                          {"wrong", testing::EntryOf("real")},
                          {"missing", testing::EntryOf("gone")}};
  server.Start();
  auto outcome = ProcessDownloads(Base(), {"good", "wrong", "missing"}, folder.path(), 2, false,
                                  nullptr, &expected, http::kSingleAttempt, "", nullptr, &sink);
  ASSERT_TRUE(outcome);
  const std::string good = "good=" + std::string(testing::EntryOf("good").Hash.view()) + "/4:good";
  EXPECT_EQ(sink.told, std::vector<std::string>{good});
}

// Root may write anything, but not an immutable file (on Windows: a file
// another program holds open without letting it be replaced): a
// destination that can't be written fails and keeps its content.
TEST_F(DownloadBatchTest, UnwritableDestinationFailsAndKeepsContent) {
  server.Serve("/files/locked", 200, "new");
  WriteFile(Path("locked"), "old");
#ifdef _WIN32
  const HANDLE holder = ::CreateFileW(platform::Utf16(Path("locked")).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  StringReplyWriter replies;
  auto outcome = Run({"locked"}, 1, &replies);
  ::CloseHandle(holder);
#else
  ASSERT_EQ(testing::ChildProcess({"chattr", "+i", Path("locked")}).Wait(60s), 0)
      << "the test needs a file system with immutable files (chattr +i)";
  StringReplyWriter replies;
  auto outcome = Run({"locked"}, 1, &replies);
  testing::ChildProcess({"chattr", "-i", Path("locked")}).Wait(60s);
#endif
  ASSERT_TRUE(outcome);
  EXPECT_EQ(ReadFile(Path("locked")), "old");
  EXPECT_EQ(ReplyLines(replies.text), (std::vector<std::string>{"[X]locked", "[%]1/1/<rate>"}));
  EXPECT_EQ(FilesUnder(folder.path()), (std::set<std::string>{"locked"}));
}

TEST_F(DownloadBatchTest, ParentThatIsAFileFailsWithDirectoryError) {
  server.Serve("/files/plain/x", 200, "x");
  WriteFile(Path("plain"), "a file");
  ASSERT_TRUE(Run({"plain/x"}));
  auto failures = log->WithMessage("download failed");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_TRUE(failures[0].Field("error").starts_with("error creating destination directory: "))
      << failures[0].Field("error");
  EXPECT_EQ(ReadFile(Path("plain")), "a file");
}

// A directory link inside the folder never leads a download out of it; a
// link at the file itself is replaced by the file, never written through.
TEST_F(DownloadBatchTest, LinksInsideTheFolderAreNotFollowed) {
  TempDir outside;
  WriteFile(outside / "old.txt", "outside");
  TF_SYMLINK_OR_SKIP(outside.path(), Path("link"), true);
  TF_SYMLINK_OR_SKIP(outside / "old.txt", Path("flink"));
  for (const char* key : {"link/new.txt", "link/old.txt", "link/sub/deeper.txt", "flink"}) {
    server.Serve(std::string("/files/") + key, 200, "from the server");
  }
  StringReplyWriter replies;
  ASSERT_TRUE(Run({"link/new.txt", "link/old.txt", "link/sub/deeper.txt", "flink"}, 1, &replies));

  EXPECT_EQ(ReplyLines(replies.text),
            (std::vector<std::string>{"[X]link/new.txt", "[%]1/4/<rate>", "[X]link/old.txt",
                                      "[%]2/4/<rate>", "[X]link/sub/deeper.txt", "[%]3/4/<rate>",
                                      "[F]flink", "[%]4/4/<rate>"}));
  for (const auto& failure : log->WithMessage("download failed")) {
    EXPECT_TRUE(failure.Field("error").starts_with("error checking destination directory: "))
        << failure.Field("error");
  }
  EXPECT_EQ(FilesUnder(outside.path()), std::set<std::string>{"old.txt"});
  EXPECT_EQ(ReadFile(outside / "old.txt"), "outside");
  EXPECT_FALSE(std::filesystem::is_symlink(Path("flink")));
  EXPECT_EQ(ReadFile(Path("flink")), "from the server");
}

// Without a reply writer a failure does not count; with one it does.
TEST_F(DownloadBatchTest, CompletedCountDependsOnReplyWriter) {
  server.Serve("/files/1", 200, "1");
  server.Serve("/files/2", 500, "");
  server.Serve("/files/3", 200, "3");
  auto infos = [&] {
    std::vector<std::string> out;
    for (const auto& r : log->WithMessage("done")) out.push_back(ReplyLines(r.Field("info")).at(0));
    return out;
  };

  ASSERT_TRUE(Run({"1", "2", "3"}, 1, nullptr));
  EXPECT_EQ(infos(), (std::vector<std::string>{"[%]1/3/<rate>", "[%]2/3/<rate>"}));

  log->Clear();
  StringReplyWriter replies;
  ASSERT_TRUE(Run({"1", "2", "3"}, 1, &replies));
  EXPECT_EQ(infos(), (std::vector<std::string>{"[%]1/3/<rate>", "[%]3/3/<rate>"}));
  EXPECT_EQ(ReplyLines(replies.text),
            (std::vector<std::string>{"[F]1", "[%]1/3/<rate>", "[X]2", "[%]2/3/<rate>", "[F]3",
                                      "[%]3/3/<rate>"}));
  EXPECT_EQ(log->WithMessage("download failed").at(0).Field("error"),
            "server returned 500 Internal Server Error");
}

// A destination that is a directory takes the name the response suggests,
// reduced to one path element, or the URL's last element.
TEST_F(DownloadBatchTest, DirectoryDestinationTakesASafeName) {
  auto disposition = [&](const std::string& path, const std::string& value) {
    server.Get(HttpTestServer::Literal(path), [value](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Disposition", value);
      res.set_content("body of " + value, "application/octet-stream");
    });
  };
  disposition("/files/evil", "attachment; filename=\"../evil\"");
  disposition("/files/dots", "attachment; filename=\"..\"");
  disposition("/files/", "attachment; filename=\"..\"");
  std::filesystem::create_directories(Path("evil"));
  std::filesystem::create_directories(Path("dots"));

  auto outcome = Run({"evil", "dots", ""}, 1);

  ASSERT_TRUE(outcome);
  EXPECT_EQ(ReadFile(Path("evil/evil")), "body of attachment; filename=\"../evil\"");
  EXPECT_EQ(ReadFile(Path("dots/dots")), "body of attachment; filename=\"..\"");
  auto failures = log->WithMessage("download failed");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].Field("error"), "no filename could be determined");
  EXPECT_EQ(outcome->failed_keys, std::vector<std::string>{""});
  EXPECT_EQ(FilesUnder(folder.path()), (std::set<std::string>{"evil/evil", "dots/dots"}));
  EXPECT_FALSE(
      testing::Exists((std::filesystem::path(folder.path()).parent_path() / "evil").string()));
}

TEST_F(DownloadBatchTest, UrlIsPlainConcatenation) {
  server.Get("/.*", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("path " + req.path, "text/plain");
  });
  server.Start();

  ASSERT_TRUE(ProcessDownloads(server.Url("/files/"), {"k.txt"}, folder.path(), 1, false, nullptr));
  EXPECT_EQ(ReadFile(Path("k.txt")), "path /files//k.txt");

  struct Case {
    std::string key;
    std::string served_path;
  };
  const Case cases[] = {
      {"with space.txt", "/files/with space.txt"},  // escaped on the wire, else no request line
      {"frag#ment", "/files/frag"},                 // the fragment is never sent
#ifndef _WIN32  // "?" can't be in a Windows file name
      {"query?x=1", "/files/query"},
#endif
      {"esc%41ped", "/files/escAped"},
  };
  for (const Case& c : cases) {
    log->Clear();
    SCOPED_TRACE(c.key);
    ASSERT_TRUE(ProcessDownloads(Base(), {c.key}, folder.path(), 1, false, nullptr));
    EXPECT_EQ(log->Count("download failed"), 0u);
    EXPECT_EQ(ReadFile(Path(c.key)), "path " + c.served_path);
  }
}

// A key that can't be requested (a bad escape, one that leaves the folder)
// fails alone, like a failed transfer: "download failed" with the key,
// "[X]" and a progress line; every other key is fetched.
TEST_F(DownloadBatchTest, UnformableKeyFailsAlone) {
  server.Serve("/files/fine", 200, "fine");
  server.Start();
  for (const std::string bad : {"bad%zz", "bad%4", "../x.dll", "a/../../x"}) {
    SCOPED_TRACE(bad);
    log->Clear();
    std::filesystem::remove(Path("fine"));
    StringReplyWriter replies;
    auto outcome = Run({bad, "fine"}, 2, &replies);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->failed_keys, std::vector<std::string>{bad});
    EXPECT_EQ(ReplyLines(replies.text),
              (std::vector<std::string>{"[X]" + bad, "[%]1/2/<rate>", "[F]fine", "[%]2/2/<rate>"}));
    const auto failed = log->WithMessage("download failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].Field("key"), bad);
    EXPECT_TRUE(failed[0].HasField("error"));
    EXPECT_EQ(ReadFile(Path("fine")), "fine");
    EXPECT_FALSE(testing::Exists(folder.path() + "/../x.dll"));
  }
  // A dry run reports it the same way, at its place in the key order.
  StringReplyWriter replies;
  auto outcome = ProcessDownloads(Base(), {"fine", "bad%zz"}, folder.path(), 2, true, &replies);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->failed_keys, std::vector<std::string>{"bad%zz"});
  EXPECT_EQ(replies.text, "[F]fine\n[%]0/2/0\n[X]bad%zz\n[%]1/2/0\n");
}

TEST_F(DownloadBatchTest, EmptyBaseUrlFormsRequestsThatFail) {
  StringReplyWriter replies;
  auto outcome = ProcessDownloads("", {"a", "b"}, folder.path(), 2, false, &replies);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->failed_keys.size(), 2u);
  EXPECT_EQ(log->Count("download failed"), 2u);
}

// Whatever keeps a key from being requested, a dry run tells it as a real
// run does: the same failed keys, the same "download failed" record and
// the same "[X]" line, and no request either way.
TEST_F(DownloadBatchTest, DryRunTellsEveryRefusalAsARealRunDoes) {
  struct Case {
    std::string name;
    bool schemeless = false;  // the base URL names no protocol
    std::string key;
    std::string error;
  };
  const Case cases[] = {
      {"bad escape", false, "bad%zz", "<any>"},
      {"leaves the folder", false, "../x.dll", "<any>"},
      {"not in the server list", false, "absent", "not in the server list"},
      {"no scheme", true, "listed", "unsupported protocol scheme \"\""},
  };
  server.Serve("/files/listed", 200, "listed");
  server.Start();
  const FileList expected{{"listed", testing::EntryOf("listed")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string base = c.schemeless ? "127.0.0.1:" + std::to_string(server.port()) : Base();
    std::vector<std::vector<std::pair<std::string, std::string>>> told;
    std::vector<std::string> refused_lines;
    for (const bool dry_run : {true, false}) {
      log->Clear();
      StringReplyWriter replies;
      auto outcome = ProcessDownloads(base, {c.key}, folder.path(), 1, dry_run, &replies, &expected);
      ASSERT_TRUE(outcome);
      EXPECT_EQ(outcome->failed_keys, std::vector<std::string>{c.key});
      const auto failed = log->WithMessage("download failed");
      ASSERT_EQ(failed.size(), 1u);
      if (c.error != "<any>") {
        EXPECT_EQ(failed[0].Field("error"), c.error);
      }
      told.push_back(failed[0].fields);
      refused_lines.push_back(testing::Lines(replies.text).at(0));
    }
    EXPECT_EQ(told[0], told[1]);
    EXPECT_EQ(refused_lines, (std::vector<std::string>{"[X]" + c.key, "[X]" + c.key}));
  }
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_FALSE(testing::Exists(Path("listed")));
}

TEST_F(DownloadBatchTest, OneWorkerKeepsKeyOrderManyReportInRequestPhaseOrder) {
  const std::vector<std::string> keys{"k0", "k1", "k2", "k3"};
  for (size_t i = 0; i < keys.size(); ++i) {
    server.ServeDelayed("/files/" + keys[i], std::chrono::milliseconds(400 * (3 - i)), 200, keys[i]);
  }
  auto order = [&] {
    std::vector<std::string> out;
    for (const auto& r : log->WithMessage("done")) out.push_back(r.Field("url").substr(Base().size() + 1));
    return out;
  };
  ASSERT_TRUE(Run(keys, 1));
  EXPECT_EQ(order(), keys);
  log->Clear();
  ASSERT_TRUE(Run(keys, 4));
  EXPECT_EQ(order(), (std::vector<std::string>{"k3", "k2", "k1", "k0"}));
}

TEST_F(DownloadBatchTest, WorkersBoundTheRequestsInFlight) {
  std::vector<std::string> keys;
  for (int i = 0; i < 9; ++i) {
    keys.push_back("f" + std::to_string(i));
    server.ServeDelayed("/files/" + keys.back(), 150ms, 200, keys.back());
  }
  ASSERT_TRUE(Run(keys, 3));
  EXPECT_EQ(server.max_in_flight(), 3);
  for (const auto& key : keys) EXPECT_EQ(ReadFile(Path(key)), key);
}

// Five: the test server's listen backlog takes no more connections at once.
TEST_F(DownloadBatchTest, ZeroWorkersRunEverythingAtOnce) {
  std::vector<std::string> keys;
  for (int i = 0; i < 5; ++i) {
    keys.push_back("f" + std::to_string(i));
    server.ServeDelayed("/files/" + keys.back(), 600ms, 200, keys.back());
  }
  ASSERT_TRUE(Run(keys, 0));
  EXPECT_EQ(server.max_in_flight(), 5);
  EXPECT_EQ(log->WithMessage("starting workers").at(0).Field("count"), "0");
}

// Changed and new keys can name one file twice: the two transfers never
// write it at the same time.
TEST_F(DownloadBatchTest, SameKeyTwiceRunsOneAfterTheOther) {
  server.ServeSlow("/files/twice", std::string(40000, 't'), 10000, 30ms);
  server.ServeSlow("/files/other", std::string(40000, 'o'), 10000, 30ms);
  StringReplyWriter replies;
  ASSERT_TRUE(Run({"twice", "twice", "other"}, 3, &replies));
  EXPECT_EQ(ReadFile(Path("twice")), std::string(40000, 't'));
  EXPECT_EQ(server.RequestCount("/files/twice"), 2u);
  EXPECT_EQ(server.max_in_flight(), 2);
  EXPECT_EQ(log->Count("done"), 3u);
}

TEST_F(DownloadBatchTest, DryRunTouchesNothingAndSendsNothing) {
  server.Serve("/files/a", 200, "a");
  WriteFile(Path("a"), "old");
  StringReplyWriter replies;
  server.Start();
  auto outcome = ProcessDownloads(Base(), {"a", "b", "c/d"}, folder.path(), 2, true, &replies);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(replies.text, "[F]a\n[%]0/3/0\n[F]b\n[%]1/3/0\n[F]c/d\n[%]2/3/0\n");
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_EQ(FilesUnder(folder.path()), (std::set<std::string>{"a"}));
  EXPECT_EQ(ReadFile(Path("a")), "old");
  EXPECT_EQ(log->Count("starting workers"), 0u);
  auto done = log->WithMessage("done");
  ASSERT_EQ(done.size(), 3u);
  EXPECT_EQ(done[2].Field("url"), Base() + "/c/d");
  EXPECT_EQ(done[2].Field("progress"), "100");
}

// The running executable among the keys goes to "<exe>.new". A dry run
// keeps the test binary safe and still shows the detection.
TEST_F(DownloadBatchTest, OwnExecutableIsDetectedAndDiverted) {
  auto exe = platform::ExecutablePath();
  ASSERT_TRUE(exe);
  const std::string dir = platform::ParentDirectory(*exe);
  const std::string name = exe->substr(dir.size() + 1);
  server.Start();
  const FileList expected{{name, testing::EntryOf("a newer program")}};
  auto outcome = ProcessDownloads(Base(), {name}, dir, 1, true, nullptr, &expected);
  ASSERT_TRUE(outcome);
  auto records = log->Records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].message, "selfupdate detected, downloading to .new");
  EXPECT_EQ(records[1].message, "downloading");
  EXPECT_EQ(records[2].message, "done");
  EXPECT_FALSE(testing::Exists(*exe + ".new"));
}

// The running program is replaced only by bytes a digest vouches for: an
// entry with its size alone, or none at all, refuses it before any request.
std::string g_fake_executable;

TEST_F(DownloadBatchTest, OwnExecutableWithoutDigestIsRefused) {
  g_fake_executable = Path("tf");
  WriteFile(g_fake_executable, "running program");
  SetExecutablePathSourceForTesting([]() -> Result<std::string> { return g_fake_executable; });
  const std::string script = "#!/bin/sh\necho owned\n";
  server.Serve("/files/tf", 200, script);
  const FileList size_only{{"tf", FileEntry{"", static_cast<int64_t>(script.size())}}};
  const FileList lacking{{"other", testing::EntryOf(script)}};

  for (const FileList* expected : {&size_only, &lacking}) {
    StringReplyWriter replies;
    auto outcome = Run({"tf"}, 1, &replies, expected);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->failed_keys, std::vector<std::string>{"tf"});
    EXPECT_EQ(ReplyLines(replies.text), (std::vector<std::string>{"[X]tf", "[%]1/1/<rate>"}));
  }
  SetExecutablePathSourceForTesting(nullptr);

  const auto failures = log->WithMessage("download failed");
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[0].Field("error"), "no digest vouches for the new executable");
  EXPECT_EQ(ReadFile(g_fake_executable), "running program");
  EXPECT_FALSE(testing::Exists(g_fake_executable + ".new"));
  EXPECT_EQ(log->Count("selfupdate downloaded, replacing myself"), 0u);
  EXPECT_EQ(server.RequestCount("/files/tf"), 0u);
}

TEST_F(DownloadBatchTest, CredentialsInUrlsAreMasked) {
  server.Serve("/files/x", 404, "");
  server.Start();
  const std::string base = "http://user:secret@127.0.0.1:" + std::to_string(server.port()) + "/files";
  ASSERT_TRUE(ProcessDownloads(base, {"x"}, folder.path(), 1, false, nullptr));
  for (const auto& record : log->Records()) {
    for (const auto& [key, value] : record.fields) EXPECT_EQ(value.find("secret"), std::string::npos) << key;
  }
}

}  // namespace
}  // namespace tf
