// --recheck through the commands: a file changed or removed behind the
// tool's back is found and fetched again by upd, update and check; without
// it nothing reads the disk or lands beside the list; a dry run and a list
// loaded by URL keep no stat cache; rep -e keeps one beside its outfile.
// The binary shows it too, batch and interactive, so under wine as well.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "batch_commands.h"
#include "interactive_commands.h"
#include "internal/tree/stat_cache.h"
#include "tool_run.h"
#include "update_scene.h"

namespace tf {
namespace {

using namespace std::chrono_literals;
using testing::Files;
using testing::FsPath;
using testing::ReadTree;
using testing::UpdateScene;

const Files kRelease = {{"a.txt", "aaaa"}, {"sub/b.txt", "bbbb"}, {"sub/c.txt", "cccc"}};

// The names in a directory.
std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(FsPath(dir))) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

class RecheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scene.PrepareLocal(kRelease);
    scene.Publish(kRelease);
    // A byte changed, its size and modification time kept as `touch -d`
    // would; and a file gone.
    const auto path = FsPath(scene.folder + testing::NativePath("/a.txt"));
    const auto modified = std::filesystem::last_write_time(path);
    testing::WriteFile(scene.folder + testing::NativePath("/a.txt"), "aaaA");
    std::filesystem::last_write_time(path, modified);
    std::filesystem::remove(FsPath(scene.folder + testing::NativePath("/sub/b.txt")));
  }

  Settings WithRecheck() const {
    Settings settings = scene.BaseSettings();
    settings.recheck = true;
    return settings;
  }

  void ExpectRecheckDone(int64_t hashed, int64_t changed, int64_t missing) {
    const auto done = log->WithMessage("recheck done");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].level, log::Level::kInfo);
    EXPECT_EQ(done[0].Field("checked"), "3");
    EXPECT_EQ(done[0].Field("hashed"), std::to_string(hashed));
    EXPECT_EQ(done[0].Field("changed"), std::to_string(changed));
    EXPECT_EQ(done[0].Field("missing"), std::to_string(missing));
  }

  testing::ScopedRecordingLogger log;
  UpdateScene scene;
  const std::string cache = StatCachePath(scene.filea);
};

// upd and update: the changed file is fetched again, the missing one as
// new, and the cache is written beside the list.
enum class FrontEnd { kUpd, kUpdate };
void PrintTo(FrontEnd f, std::ostream* os) { *os << (f == FrontEnd::kUpd ? "Upd" : "Update"); }

class RecheckUpdateTest : public RecheckTest, public ::testing::WithParamInterface<FrontEnd> {
 protected:
  void Run(const Settings& settings) {
    if (GetParam() == FrontEnd::kUpd) {
      EXPECT_EQ(testing::RunCapturing(upd, settings).status, BatchStatus::kDone);
    } else {
      testing::StringReplyWriter replies;
      EXPECT_EQ(update(const_cast<Settings&>(settings), replies), Next::kContinue);
    }
  }
};

TEST_P(RecheckUpdateTest, FetchesWhatChangedOrWentMissingOnDisk) {
  Run(WithRecheck());
  EXPECT_EQ(ReadTree(scene.folder), kRelease);
  EXPECT_EQ(scene.LocalList(), scene.ServerList());
  EXPECT_EQ(scene.FileRequests(), 2u);
  ExpectRecheckDone(2, 1, 1);
  EXPECT_TRUE(testing::Exists(cache));
}

TEST_P(RecheckUpdateTest, WithoutItTheListIsTrustedAndNothingIsWrittenBesideIt) {
  const std::set<std::string> before = Names(scene.dir.path());
  Run(scene.BaseSettings());
  EXPECT_EQ(ReadTree(scene.folder).at("a.txt"), "aaaA");  // never read, so never found
  EXPECT_EQ(scene.FileRequests(), 0u);
  EXPECT_EQ(log->Count("recheck done"), 0u);
  EXPECT_EQ(Names(scene.dir.path()), before);
}

TEST_P(RecheckUpdateTest, ADryRunWritesNoCache) {
  Settings settings = WithRecheck();
  settings.dry_run = true;
  Run(settings);
  ExpectRecheckDone(2, 1, 1);
  EXPECT_FALSE(testing::Exists(cache));
}

// A local list by URL has no place beside it: every file is read each
// time, and nothing is kept anywhere.
TEST_P(RecheckUpdateTest, ALocalListByUrlReadsEveryFileAndKeepsNoCache) {
  scene.ServeList("local.nfo", testing::ListOf(kRelease));
  Settings settings = WithRecheck();
  settings.filea = scene.server.Url("/lists/local.nfo");
  const std::set<std::string> before = Names(scene.dir.path());
  Run(settings);
  EXPECT_EQ(ReadTree(scene.folder), kRelease);
  ExpectRecheckDone(2, 1, 1);
  log->Clear();
  Run(settings);
  ExpectRecheckDone(3, 0, 0);
  EXPECT_EQ(Names(scene.dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(FrontEnds, RecheckUpdateTest,
                         ::testing::Values(FrontEnd::kUpd, FrontEnd::kUpdate));

TEST_F(RecheckTest, CheckTellsWhatChangedOrWentMissing) {
  Settings settings = WithRecheck();
  testing::StringReplyWriter replies;
  check(settings, replies);
  EXPECT_EQ(replies.text, "[S]\n[C]a.txt\n[m]sub/b.txt\n[E]\nok\n");
  ExpectRecheckDone(2, 1, 1);
  EXPECT_EQ(scene.FileRequests(), 0u);
}

// Through the binary: -e on the command line, and the interactive toggle.
TEST_F(RecheckTest, TheBinaryFindsTheChangesBatchAndInteractive) {
  const testing::ToolRun checked = testing::RunTool(
      {"-i"}, "",
      "recheck\nfilea " + scene.filea + "\nfileb " + scene.BaseSettings().fileb + "\nfolder " +
          scene.folder + "\ncheck\nquit\n");
  EXPECT_EQ(checked.out, "P.Y.X V1.2.4\nok\nok\nok\nok\n[S]\n[C]a.txt\n[m]sub/b.txt\n[E]\nok\n");
  const Settings s = scene.BaseSettings();
  const testing::ToolRun updated = testing::RunTool(
      {"-c", "upd", "-e", "-a", s.filea, "-b", s.fileb, "-f", s.folder, "-u", s.baseurl});
  EXPECT_EQ(updated.status, 0) << updated.err;
  EXPECT_NE(updated.err.find("recheck done"), std::string::npos) << updated.err;
  EXPECT_EQ(ReadTree(scene.folder), kRelease);
  EXPECT_TRUE(testing::Exists(cache));
}

// rep -e keeps the cache beside its outfile, and a change that kept size
// and modification time is still found while the cache is used.
TEST_F(RecheckTest, RepKeepsACacheBesideItsOutfile) {
  testing::WriteFile(scene.folder + testing::NativePath("/sub/b.txt"), "bbbb");
  const std::string out = scene.dir / "out.nfo";
  const std::vector<std::string> rep = {"-c", "rep", "-e", "-f", scene.folder, "-a", scene.filea,
                                        "-o", out};
  ASSERT_EQ(testing::RunTool(rep).status, 0);
  ASSERT_TRUE(testing::Exists(StatCachePath(out)));
  auto first = LoadList(out);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->at("a.txt"), testing::EntryOf("aaaA"));

  std::this_thread::sleep_for(50ms);  // past a fine resolution of the files' stamps
  const auto path = FsPath(scene.folder + testing::NativePath("/sub/c.txt"));
  const auto modified = std::filesystem::last_write_time(path);
  testing::WriteFile(scene.folder + testing::NativePath("/sub/c.txt"), "cccC");
  std::filesystem::last_write_time(path, modified);
  ASSERT_EQ(testing::RunTool(rep).status, 0);
  auto second = LoadList(out);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, testing::ListOf({{"a.txt", "aaaA"}, {"sub/b.txt", "bbbb"}, {"sub/c.txt", "cccC"}}));
}

TEST_F(RecheckTest, RepWithoutItKeepsNoCache) {
  const std::string out = scene.dir / "out.nfo";
  ASSERT_EQ(testing::RunTool({"-c", "rep", "-f", scene.folder, "-a", scene.filea, "-o", out}).status, 0);
  EXPECT_FALSE(testing::Exists(StatCachePath(out)));
}

}  // namespace
}  // namespace tf
