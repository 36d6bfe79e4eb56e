// A list never holds itself, nor the files the tool keeps beside a list:
// `bld -f rel -o rel/checksums.nfo` run twice lists neither checksums.nfo
// nor its companions, while a user's files that only look alike stay.
#include <gtest/gtest.h>

#include <set>

#include "batch_commands.h"
#include "interactive_commands.h"
#include "internal/listfile/list_file.h"
#include "list_companions.h"
#include "update_scene.h"

namespace tf {
namespace {

using testing::NativePath;
using testing::TempDir;
using testing::UpdateScene;
using testing::WriteFile;

std::set<std::string> Keys(const FileList& list) {
  std::set<std::string> keys;
  for (const auto& [key, entry] : list) keys.emplace(key);
  return keys;
}

// The names kept beside "checksums.nfo", as they would stand in the
// folder, and look-alikes that are the user's.
const std::vector<std::string> kBeside = {
    "checksums.nfo.sig",     "checksums.nfo.release", "checksums.nfo.release.sig",
    "checksums.nfo.accepted", "checksums.nfo.stat",   "checksums.nfo.lock",
    "checksums.nfo.dr",      "checksums.nfo.dryrun",  "checksums.nfo.unreadable",
    "checksums.nfo.tmp-41-7", "checksums.nfo.blocks/0a1b",
};
const std::set<std::string> kUsers = {"a.txt", "sub/checksums.nfo", "sub/checksums.nfo.sig",
                                      "checksums.nfo.txt", "a.txt.sig"};

class ListCompanionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const std::string& key : kUsers) WriteFile(rel + NativePath("/" + key), key);
    for (const std::string& key : kBeside) WriteFile(rel + NativePath("/" + key), "ours");
  }

  testing::ScopedRecordingLogger log;
  TempDir dir;
  const std::string rel = dir / "rel";
  const std::string outfile = rel + NativePath("/checksums.nfo");
};

TEST_F(ListCompanionsTest, BldRunTwiceNeverListsItsOwnFiles) {
  Settings settings;
  settings.folder = rel;
  settings.outfile = outfile;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    ASSERT_EQ(testing::RunCapturing(bld, settings).status, BatchStatus::kDone);
    EXPECT_EQ(Keys(UpdateScene::Stored(outfile)), kUsers);
  }
}

TEST_F(ListCompanionsTest, RepWithTheOutfileInsideTheFolderLeavesItOut) {
  FileList stale = testing::ListOf({{"a.txt", "a.txt"}, {"checksums.nfo", "x"}});
  stale["checksums.nfo.sig"] = testing::EntryOf("x");
  ASSERT_TRUE(SaveList(stale, outfile));
  Settings settings;
  settings.folder = rel;
  settings.filea = outfile;
  settings.outfile = outfile;
  const testing::BatchOutput output = testing::RunCapturing(rep, settings);
  ASSERT_EQ(output.status, BatchStatus::kDone);
  EXPECT_EQ(Keys(UpdateScene::Stored(outfile)), std::set<std::string>{"a.txt"});
  // Neither are they unknown files to be removed by hand.
  for (const std::string& ours : kBeside) {
    EXPECT_EQ(output.out.find(rel + NativePath("/" + ours) + "\n"), std::string::npos) << output.out;
  }
  EXPECT_NE(output.out.find(NativePath("/checksums.nfo.txt") + "\n"), std::string::npos);
}

// The names alone: a suffix must follow the list's own name whole.
TEST(ListCompanionNames, TellTheListsFilesFromLookAlikes) {
  for (const std::string_view name :
       {"checksums.nfo", "checksums.nfo.sig", "checksums.nfo.lock", "checksums.nfo.dr.tmp-1-2"}) {
    EXPECT_TRUE(IsListOrCompanionName(name, "checksums.nfo")) << name;
  }
  for (const std::string_view name :
       {"checksums.nf", "checksums.nfo.txt", "checksums.nfo.sigs", "x-checksums.nfo", "a.sig"}) {
    EXPECT_FALSE(IsListOrCompanionName(name, "checksums.nfo")) << name;
  }
}

// An update whose local list lies in the folder builds that list from the
// server list and the disk: its own lock is no unknown file of the folder,
// and the list it stores does not name it.
TEST(ListCompanionsUpdate, LocalListInsideTheFolderNeverListsItsLock) {
  testing::ScopedRecordingLogger log;
  UpdateScene scene;
  scene.Publish(testing::kNewRelease);
  testing::WriteTree(scene.folder, {{"keep.txt", "same in both"}});
  Settings settings = scene.BaseSettings();
  settings.filea = scene.folder + NativePath("/checksums.nfo");
  ASSERT_EQ(testing::RunCapturing(upd, settings).status, BatchStatus::kDone);
  for (const auto& record : log->WithMessage("Unkown File")) {
    EXPECT_EQ(record.Field("path").find("checksums.nfo"), std::string::npos) << record.Field("path");
  }
  EXPECT_EQ(UpdateScene::Stored(settings.filea), scene.ServerList());
  EXPECT_FALSE(testing::Exists(settings.filea + std::string(kLockSuffix)));
}

}  // namespace
}  // namespace tf
