// An update interrupted at any moment (SIGKILL or Ctrl+C: no clean-up code
// runs) loses only what was under way: the next update fetches no file
// that landed, carries cut files on where they stopped, and brings the
// folder fully in step. Drives the real binary against a release served on
// 127.0.0.1 that names each file's version and serves byte ranges.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <thread>

#include "byte_strings.h"
#include "child_process.h"
#include "internal/listfile/progress_record.h"
#include "update_scene.h"

namespace tf {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::Files;
using testing::ReadTree;
using testing::ScopedRecordingLogger;
using testing::SeededBytes;
using testing::UpdateScene;

constexpr size_t kLarge = 2 << 20;

// Many small files and a few large ones.
Files Release() {
  Files files;
  for (int i = 0; i < 400; ++i) {
    files["small/s" + std::to_string(i) + ".bin"] = SeededBytes("s" + std::to_string(i), 1000 + 37 * i);
  }
  for (int i = 0; i < 3; ++i) files["large/l" + std::to_string(i) + ".bin"] = SeededBytes("l" + std::to_string(i), kLarge);
  return files;
}

void KillMidBody(UpdateScene& scene, const std::vector<std::string>& args, int64_t after_bytes);

class ResumeTest : public ::testing::Test {
 protected:
  std::vector<std::string> Args() const {
    return {TALLYFORGE_BINARY, "-c", "upd", "-a", scene.filea,
            "-b", scene.server.Url("/lists/server.nfo"),
            "-f", scene.folder, "-u", scene.server.Url("/files"), "-w", "4", "-t", "0"};
  }

  // Every file of `files` answered with version `etag`; the large ones in
  // slow pieces, so an interruption finds them under way.
  void Serve(const Files& files, const std::string& etag, bool slow, bool whole_always = false) {
    for (const auto& [key, content] : files) {
      UpdateScene::Answer answer{200, content};
      answer.etag = etag;
      answer.whole_always = whole_always;
      if (slow) {
        answer.piece = content.size() > 100000 ? 32768 : 2048;
        answer.delay = 3ms;
      }
      scene.Serve(key, answer);
    }
  }

  // Publishes `release`, kills an update partway through the body of its
  // large file and gives the one partial file the record then names
  // (empty when there is not exactly one).
  std::string CutMidBody(const Files& release) {
    scene.Publish(release);
    Serve(release, "\"v1\"", true);
    KillMidBody(scene, Args(), 1 << 20);
    const auto partials = LivePartials(ReadProgressRecord(scene.filea).entries);
    if (partials.size() != 1) {
      ADD_FAILURE() << partials.size() << " partial files recorded";
      return {};
    }
    return partials[0].partial;
  }

  // The bytes an update still has to fetch, as the folder and its record
  // say: a file whose listed entry the loaded list already has is done; a
  // partial file left for the same entry counts what it holds.
  int64_t Remainder() {
    const FileList local = UpdateScene::Stored(scene.filea);
    const FileList server = scene.ServerList();
    const std::vector<ProgressEntry> partials =
        LivePartials(ReadProgressRecord(scene.filea).entries);
    int64_t left = 0;
    for (const auto& [key, entry] : server) {
      if (auto it = local.find(key); it != local.end() && it->second == entry) continue;
      int64_t have = 0;
      for (const ProgressEntry& p : partials) {
        if (p.kind == ProgressEntry::Kind::kPartial && p.key == key && p.entry == entry &&
            std::filesystem::exists(testing::FsPath(p.partial))) {
          have = static_cast<int64_t>(std::filesystem::file_size(testing::FsPath(p.partial)));
        }
      }
      left += entry.Size - have;
    }
    return left;
  }

  // The same from what the disk holds: a file in place with the release's
  // content is done, whatever the record says.
  int64_t RemainderOnDisk(const Files& release) {
    const Files disk = ReadTree(scene.folder);
    const std::vector<ProgressEntry> partials =
        LivePartials(ReadProgressRecord(scene.filea).entries);
    int64_t left = 0;
    for (const auto& [key, content] : release) {
      if (auto it = disk.find(key); it != disk.end() && it->second == content) continue;
      int64_t have = 0;
      for (const ProgressEntry& p : partials) {
        if (p.key == key && std::filesystem::exists(testing::FsPath(p.partial))) {
          have = static_cast<int64_t>(std::filesystem::file_size(testing::FsPath(p.partial)));
        }
      }
      left += static_cast<int64_t>(content.size()) - have;
    }
    return left;
  }

  // What the loaded list claims is true on disk: a key it lists with the
  // release's entry holds the release's content.
  void ExpectListClaimsOnlyWhatLanded(const Files& release) {
    const FileList local = UpdateScene::Stored(scene.filea);
    const Files disk = ReadTree(scene.folder);
    for (const auto& [key_view, entry] : local) {
      const std::string key(key_view);
      if (!release.contains(key) || !(entry == testing::EntryOf(release.at(key)))) continue;
      auto it = disk.find(key);
      EXPECT_TRUE(it != disk.end() && it->second == release.at(key)) << "listed but not in place: " << key;
    }
  }

  void ExpectInStep(const Files& release) {
    const Files disk = ReadTree(scene.folder);
    EXPECT_TRUE(disk == release) << "folder not in step (" << disk.size() << " files)";
    EXPECT_EQ(scene.LocalList(), scene.ServerList());
  }

  ScopedRecordingLogger log;
  UpdateScene scene;
};

struct Interruption {
  std::string name;
  bool ctrl_c = false;
};

void PrintTo(const Interruption& c, std::ostream* os) { *os << c.name; }

class InterruptedUpdateTest : public ResumeTest,
                              public ::testing::WithParamInterface<Interruption> {};

TEST_P(InterruptedUpdateTest, NextRunFetchesAtMostTheUnfinishedRemainder) {
  const Files release = Release();
  int64_t total = 0;
  for (const auto& [key, content] : release) total += static_cast<int64_t>(content.size());
  int64_t saved = 0;  // over all rounds, what the second runs did not fetch again
  std::mt19937 random(20270102);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::filesystem::remove_all(scene.folder);
    std::filesystem::remove(scene.filea);
    std::filesystem::remove(ProgressRecordPath(scene.filea));
    std::filesystem::create_directories(scene.folder);
    scene.Publish(release);
    Serve(release, "\"v1\"", true);
    {
      ChildProcess child(Args());
      ASSERT_TRUE(child.WaitForOutput("Changed/New Files", 60s)) << child.out() << child.err();
      std::this_thread::sleep_for(std::chrono::milliseconds(
          std::uniform_int_distribution<int>(20, 900)(random)));
      if (GetParam().ctrl_c) {
        child.Signal(testing::kInterrupt);
        (void)child.WaitForExit(30s);
      } else {
        child.Kill();
      }
      if (!child.HasEnded()) child.Kill();
    }
    ExpectListClaimsOnlyWhatLanded(release);
    const int64_t remainder = Remainder();
    // Only a file put in place in the instant before the kill, before its
    // landing was written, may be missing from the record.
    EXPECT_LE(remainder, RemainderOnDisk(release) + static_cast<int64_t>(kLarge));
    saved += total - remainder;

    Serve(release, "\"v1\"", false);
    const int64_t before = scene.BytesSent();
    ChildProcess again(Args());
    EXPECT_EQ(again.Wait(120s), 0) << again.out() << again.err();
    EXPECT_LE(scene.BytesSent() - before, remainder);
    ExpectInStep(release);
  }
  EXPECT_GT(saved, 0) << "no interruption left anything for the next run";
}

INSTANTIATE_TEST_SUITE_P(Ways, InterruptedUpdateTest,
                         ::testing::Values(Interruption{"Killed", false},
                                           Interruption{"CtrlC", true}),
                         [](const auto& info) { return info.param.name; });

// Kills an update once the large file is partly through.
void KillMidBody(UpdateScene& scene, const std::vector<std::string>& args, int64_t after_bytes) {
  ChildProcess child(args);
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (scene.BytesSent() < after_bytes && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_GE(scene.BytesSent(), after_bytes) << "the body never flowed";
  child.Kill();
  // The server may go on writing into the dead connection for a moment
  // (under wine its socket outlives the process): what the next run is
  // sent is counted only once that has stopped.
  const auto settled_by = std::chrono::steady_clock::now() + 15s;
  for (int64_t last = -1; std::chrono::steady_clock::now() < settled_by;) {
    const int64_t sent = scene.BytesSent();
    if (sent == last) break;
    last = sent;
    std::this_thread::sleep_for(500ms);
  }
}

// The requests for `key` the server saw after the first `skip` requests.
std::vector<testing::HttpTestServer::SeenRequest> RequestsFor(const UpdateScene& scene,
                                                               const std::string& key,
                                                               size_t skip) {
  std::vector<testing::HttpTestServer::SeenRequest> found;
  const auto all = scene.server.Requests();
  for (size_t i = skip; i < all.size(); ++i) {
    if (all[i].path == "/files/" + key) found.push_back(all[i]);
  }
  return found;
}

struct CutCase {
  std::string name;
  std::string etag_then;     // the version the second run is served as
  bool whole_always = false;  // and whether that server sends it whole
  bool content_changed = false;  // the second run's list names new content
  bool continued = false;        // expected: the rest only, asked for by range
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class CutLargeFileTest : public ResumeTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(CutLargeFileTest, NextProcessContinuesOrStartsOver) {
  const CutCase& c = GetParam();
  const std::string key = "large/big.bin";
  const Files first{{key, SeededBytes("big v1", 4 << 20)}};
  const std::string partial = CutMidBody(first);
  ASSERT_FALSE(partial.empty());
  ASSERT_TRUE(std::filesystem::exists(testing::FsPath(partial)));
  const auto held = static_cast<int64_t>(std::filesystem::file_size(testing::FsPath(partial)));
  ASSERT_GT(held, 0);
  // Not the file itself, and not in its place.
  EXPECT_FALSE(std::filesystem::exists(testing::FsPath(scene.folder + testing::NativePath("/" + key))));

  const Files second = c.content_changed ? Files{{key, SeededBytes("big v2", 4 << 20)}} : first;
  scene.Publish(second);
  Serve(second, c.etag_then, false, c.whole_always);
  const size_t seen = scene.server.Requests().size();
  const int64_t before = scene.BytesSent();
  ChildProcess again(Args());
  EXPECT_EQ(again.Wait(120s), 0) << again.out() << again.err();
  const int64_t sent = scene.BytesSent() - before;

  const auto requests = RequestsFor(scene, key, seen);
  ASSERT_EQ(requests.size(), 1u);
  if (c.continued) {
    EXPECT_EQ(requests[0].Header("Range"), "bytes=" + std::to_string(held) + "-");
    EXPECT_EQ(requests[0].Header("If-Range"), "\"v1\"");
    EXPECT_EQ(sent, static_cast<int64_t>(second.at(key).size()) - held);
  } else {
    EXPECT_EQ(sent, static_cast<int64_t>(second.at(key).size()));
  }
  if (c.content_changed) {
    EXPECT_EQ(requests[0].Header("Range"), "");
  }
  ExpectInStep(second);
  EXPECT_FALSE(std::filesystem::exists(testing::FsPath(partial)));
  EXPECT_TRUE(LivePartials(ReadProgressRecord(scene.filea).entries).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Versions, CutLargeFileTest,
    ::testing::Values(CutCase{"SameVersionContinuesWithRange", "\"v1\"", false, false, true},
                      CutCase{"ServerVersionChangedStartsOver", "\"v2\"", true, false, false},
                      CutCase{"ListedContentChangedStartsOver", "\"v2\"", false, true, false}),
    [](const auto& info) { return info.param.name; });

// A run killed after a body's last byte was written, before the file was
// verified and put in place, leaves a partial file holding all of it. The
// next run asks nothing for it (a range from its end is one no server can
// satisfy): it verifies what is held and puts it in place, or fetches it
// whole again when it does not verify.
struct HeldCase {
  std::string name;
  bool rest_as_served = false;  // the rest of the partial file as the server sent it
};

void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }

class WholeBodyHeldTest : public ResumeTest, public ::testing::WithParamInterface<HeldCase> {};

TEST_P(WholeBodyHeldTest, NextRunAsksForItOnlyWhenItDoesNotVerify) {
  const std::string key = "large/big.bin";
  const Files release{{key, SeededBytes("big v1", 4 << 20)}};
  const auto size = static_cast<int64_t>(release.at(key).size());
  const std::string partial = CutMidBody(release);
  ASSERT_FALSE(partial.empty());
  const std::string held = testing::ReadFile(partial);
  ASSERT_GT(held.size(), 0u);
  ASSERT_LT(static_cast<int64_t>(held.size()), size);
  // The rest written as the killed run would have, or damaged.
  std::string rest = release.at(key).substr(held.size());
  if (!GetParam().rest_as_served) std::ranges::reverse(rest);
  testing::WriteFile(partial, held + rest);

  Serve(release, "\"v1\"", false);
  const size_t seen = scene.server.Requests().size();
  const int64_t before = scene.BytesSent();
  ChildProcess again(Args());
  EXPECT_EQ(again.Wait(120s), 0) << again.out() << again.err();
  const auto requests = RequestsFor(scene, key, seen);
  if (GetParam().rest_as_served) {
    EXPECT_TRUE(requests.empty());
    EXPECT_EQ(scene.BytesSent() - before, 0);
  } else {
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Header("Range"), "");
    EXPECT_EQ(scene.BytesSent() - before, size);
  }
  ExpectInStep(release);
  EXPECT_FALSE(std::filesystem::exists(testing::FsPath(partial)));
  EXPECT_TRUE(LivePartials(ReadProgressRecord(scene.filea).entries).empty());
}

INSTANTIATE_TEST_SUITE_P(Held, WholeBodyHeldTest,
                         ::testing::Values(HeldCase{"VerifiedBodyIsPutInPlace", true},
                                           HeldCase{"DamagedBodyIsFetchedWhole", false}),
                         [](const auto& info) { return info.param.name; });

// A partial file left in the folder is the tool's own: a list built from
// the folder leaves it out, while a user's file that merely looks like one
// is listed like any other.
TEST_F(ResumeTest, ListBuiltFromTheFolderLeavesPartialFilesOut) {
  const Files release{{"large/big.bin", SeededBytes("big", 4 << 20)}, {"a.txt.tmp-1", "a user's file"}};
  ASSERT_FALSE(CutMidBody(release).empty());

  ChildProcess bld({TALLYFORGE_BINARY, "-c", "bld", "-f", scene.folder, "-o", scene.filea});
  EXPECT_EQ(bld.Wait(60s), 0) << bld.out() << bld.err();
  const FileList built = UpdateScene::Stored(scene.filea);
  for (const auto& [key, entry] : built) {
    EXPECT_TRUE(key == "a.txt.tmp-1") << "listed: " << key;
  }
  EXPECT_TRUE(built.contains("a.txt.tmp-1"));
}

}  // namespace
}  // namespace tf
