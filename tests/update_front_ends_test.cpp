// One update road, two reporters: every scene of this table runs through
// the batch command `upd` (summary lines) and the interactive `update`
// (protocol replies). Both must leave the same folder, gone folder and
// stored list; each says so in its own words.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "batch_commands.h"
#include "interactive_commands.h"
#include "update_scene.h"

namespace tf {
namespace {

using testing::CountsLine;
using testing::Files;
using testing::kNewRelease;
using testing::kOldRelease;
using testing::ReadFile;
using testing::ReadTree;
using testing::SortedWithoutProgress;
using testing::UpdateScene;

enum class FrontEnd { kBatch, kInteractive };

std::string Name(FrontEnd front_end) { return front_end == FrontEnd::kBatch ? "Batch" : "Interactive"; }
// Named, not dumped byte by byte, where gtest shows the parameter.
void PrintTo(FrontEnd front_end, std::ostream* os) { *os << Name(front_end); }

struct UpdateRun {
  std::string text;        // upd's standard output, or update's replies
  bool failed = false;     // upd ended with kFailed
  bool ended_mode = false;  // update ended the interactive mode
};

// The one driver: runs an update through `front_end` with `settings`.
UpdateRun RunUpdate(FrontEnd front_end, Settings settings) {
  if (front_end == FrontEnd::kBatch) {
    const testing::BatchOutput output = testing::RunCapturing(upd, settings);
    return {output.out, output.status == BatchStatus::kFailed, false};
  }
  testing::StringReplyWriter replies;
  const Next next = update(settings, replies);
  return {replies.text, false, next == Next::kEndMode};
}

// Where a dry run stores the server list.
std::string DryRunCompanion(FrontEnd front_end, const std::string& filea) {
  return filea + (front_end == FrontEnd::kBatch ? ".dr" : ".dryrun");
}

const Files kGoneFiles = {{"sub/gone.txt", "bye"}, {"sub/deeper/gone.bin", std::string(3000, 'g')}};

enum class Stored {
  kServerList,  // the server list (less `unrecorded`) at filea
  kUnchanged,   // filea keeps its bytes
  kDryRun,      // filea keeps its bytes, the companion holds the server list
  kNothing,     // filea is a URL: nothing is written anywhere
};

struct UpdateCase {
  std::string name = {};
  Files local = {};      // the folder, and its list at filea
  Files published = {};  // the release served, and its list
  std::vector<std::string> unrequestable = {};  // extra server-list keys no URL can be formed for
  std::vector<std::string> unrecorded = {};     // server-list keys the stored list leaves out
  bool dry_run = false;
  bool gone_folder = false;
  bool local_list_by_url = false;
  // After the run:
  Files folder = {};
  std::optional<Files> gone = {};  // nothing: no gone folder is made
  Stored stored = Stored::kServerList;
  std::optional<size_t> file_requests = {};
  std::string batch_out = {};  // "%A" stands for filea
  bool batch_failed = false;
  std::vector<std::string> replies = {};  // sorted, without progress lines
  std::string replies_end = "[/]\nok\n";
  std::string replies_exact = {};  // where their order is fixed

  friend void PrintTo(const UpdateCase& c, std::ostream* os) { *os << c.name; }
};

std::string WithFilea(std::string text, const std::string& filea) {
  for (size_t at; (at = text.find("%A")) != std::string::npos;) text.replace(at, 2, filea);
  return text;
}

const std::vector<std::string> kFullUpdateReplies = {
    "[/]", "[F]changed.txt", "[F]new.txt", "[F]sub/deeper/gone.bin", "[F]sub/gone.txt", "[F]sub/new/big.bin", "ok"};

const UpdateCase kCases[] = {
    {.name = "FullUpdateMovesGoneFilesAside",
     .local = kOldRelease,
     .published = kNewRelease,
     .gone_folder = true,
     .folder = kNewRelease,
     .gone = kGoneFiles,
     .batch_out = CountsLine(3, 2, 4, 4) + "persisting hashlist to %A\n",
     .replies = kFullUpdateReplies},
    {.name = "FullUpdateDeletesGoneFiles",
     .local = kOldRelease,
     .published = kNewRelease,
     .folder = kNewRelease,
     .batch_out = CountsLine(3, 2, 4, 4) + "persisting hashlist to %A\n",
     .replies = kFullUpdateReplies},
    {.name = "ListsInStepChangeNothing",
     .local = kNewRelease,
     .published = kNewRelease,
     .folder = kNewRelease,
     .stored = Stored::kUnchanged,
     .file_requests = 0,
     .batch_out = CountsLine(0, 0, 4, 4) + "nothing to remove\nnothing to download\n",
     .replies = {"[/]", "nothing to download", "ok"},
     .replies_exact = "nothing to download\n[/]\nok\n"},
    {.name = "OnlyGoneFilesAreRemovedAndTheListForgetsThem",
     .local = {{"a.txt", "a"}, {"b.txt", "b"}},
     .published = {{"a.txt", "a"}},
     .folder = {{"a.txt", "a"}},
     .file_requests = 0,
     .batch_out = CountsLine(0, 1, 2, 1) + "nothing to download\npersisting hashlist to %A\n",
     .replies = {"[/]", "[F]b.txt", "nothing to download", "ok"},
     .replies_exact = "[F]b.txt\n[%]0/1\nnothing to download\n[/]\nok\n"},
    {.name = "DryRunStoresTheServerListInTheCompanionOnly",
     .local = kOldRelease,
     .published = kNewRelease,
     .dry_run = true,
     .folder = kOldRelease,
     .stored = Stored::kDryRun,
     .file_requests = 0,
     .batch_out = CountsLine(3, 2, 4, 4) + "persisting hashlist to %A.dr\n",
     // Nothing is removed, so no "[F]" for the gone files.
     .replies = {"[/]", "[F]changed.txt", "[F]new.txt", "[F]sub/new/big.bin", "ok"},
     .replies_end = "[%]2/3/0\n[/]\nok\n"},
    {.name = "LocalListFromUrlUpdatesTheFolderButStoresNothing",
     .local = kOldRelease,
     .published = kNewRelease,
     .local_list_by_url = true,
     .folder = kNewRelease,
     .stored = Stored::kNothing,
     .batch_out = CountsLine(3, 2, 4, 4),
     .replies = kFullUpdateReplies},
    {.name = "UnrequestableKeyFailsAloneAndIsNotRecorded",
     .local = {{"a.txt", "a"}, {"old.txt", "o"}},
     .published = {{"a.txt", "a2"}},
     .unrequestable = {"50%zz.txt"},
     .folder = {{"a.txt", "a2"}},
     .file_requests = 1,
     .batch_out = CountsLine(2, 1, 2, 2) + "persisting hashlist to %A\n",
     .batch_failed = true,
     .replies = {"[/]", "[F]a.txt", "[F]old.txt", "[X]50%zz.txt", "ok"}},
    // Two spellings of one path: the first in byte order gets the file.
    {.name = "KeysNamingOneFileFetchTheFirstOnly",
     .published = {{"a//b", "first"}, {"a/b", "second"}},
     .unrecorded = {"a/b"},
     .folder = {{"a/b", "first"}},
     .file_requests = 1,
     .batch_out = CountsLine(2, 0, 0, 2) + "nothing to remove\npersisting hashlist to %A\n",
     .batch_failed = true,
     .replies = {"[/]", "[F]a//b", "[X]a/b", "ok"}},
};

class UpdateFrontEndsTest : public ::testing::TestWithParam<std::tuple<FrontEnd, UpdateCase>> {
 protected:
  testing::ScopedRecordingLogger log;
  UpdateScene scene;
};

TEST_P(UpdateFrontEndsTest, LeavesTheFolderAndTheStoredListAsTheTableSays) {
  const auto& [front_end, c] = GetParam();
  Settings settings = scene.BaseSettings();
  if (c.local_list_by_url) {
    testing::WriteTree(scene.folder, c.local);
    scene.ServeList("local.nfo", testing::ListOf(c.local));
    settings.filea = scene.server.Url("/lists/local.nfo");
  } else {
    scene.PrepareLocal(c.local);
  }
  scene.Publish(c.published);
  if (!c.unrequestable.empty()) {
    FileList server = testing::ListOf(c.published);
    for (const std::string& key : c.unrequestable) server[key] = testing::EntryOf("x");
    scene.PublishList(server);
  }
  settings.dry_run = c.dry_run;
  if (c.gone_folder) settings.gonefolder = scene.gone;
  const std::string local_bytes = c.local_list_by_url ? "" : ReadFile(scene.filea);

  const UpdateRun run = RunUpdate(front_end, settings);

  if (front_end == FrontEnd::kBatch) {
    EXPECT_EQ(run.text, WithFilea(c.batch_out, scene.filea));
    EXPECT_EQ(run.failed, c.batch_failed);
  } else {
    EXPECT_EQ(SortedWithoutProgress(run.text), c.replies) << run.text;
    EXPECT_TRUE(run.text.ends_with(c.replies_end)) << run.text;
    if (!c.replies_exact.empty()) {
      EXPECT_EQ(run.text, c.replies_exact);
    }
    EXPECT_FALSE(run.ended_mode);
    // The interactive mode logs where it stores the list (upd prints it).
    const auto persisted = log->WithMessage("persisting hashlist");
    if (c.stored == Stored::kServerList || c.stored == Stored::kDryRun) {
      ASSERT_EQ(persisted.size(), 1u);
      EXPECT_EQ(persisted[0].Field("filename"),
                c.stored == Stored::kDryRun ? DryRunCompanion(front_end, scene.filea) : scene.filea);
    } else {
      EXPECT_TRUE(persisted.empty());
    }
  }
  EXPECT_EQ(ReadTree(scene.folder), c.folder);
  if (c.gone) {
    EXPECT_EQ(ReadTree(scene.gone), *c.gone);
  } else {
    EXPECT_FALSE(testing::Exists(scene.gone));
  }
  if (c.file_requests) {
    EXPECT_EQ(scene.FileRequests(), *c.file_requests);
  }
  EXPECT_EQ(scene.server.RequestCount("/files/keep.txt"), 0u) << "a file in step is never fetched";

  FileList server = scene.ServerList();
  for (const std::string& key : c.unrequestable) server.erase(key);
  for (const std::string& key : c.unrecorded) server.erase(key);
  switch (c.stored) {
    case Stored::kServerList:
      EXPECT_EQ(scene.LocalList(), server);
      break;
    case Stored::kUnchanged:
      EXPECT_EQ(ReadFile(scene.filea), local_bytes);
      break;
    case Stored::kDryRun:
      EXPECT_EQ(ReadFile(scene.filea), local_bytes);
      EXPECT_EQ(UpdateScene::Stored(DryRunCompanion(front_end, scene.filea)), server);
      break;
    case Stored::kNothing:
      EXPECT_FALSE(testing::Exists(scene.filea));
      EXPECT_FALSE(std::filesystem::exists("http:"));
      break;
  }

  const auto failed = log->WithMessage("download failed");
  ASSERT_EQ(failed.size(), c.unrequestable.size());
  for (size_t i = 0; i < failed.size(); ++i) {
    EXPECT_EQ(failed[i].Field("key"), c.unrequestable[i]);
    EXPECT_TRUE(failed[i].HasField("error"));
  }
}

INSTANTIATE_TEST_SUITE_P(Scenes, UpdateFrontEndsTest,
                         ::testing::Combine(::testing::Values(FrontEnd::kBatch, FrontEnd::kInteractive),
                                            ::testing::ValuesIn(kCases)),
                         [](const auto& info) {
                           return Name(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace tf
