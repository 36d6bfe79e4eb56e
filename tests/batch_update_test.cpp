// `upd` end to end against a release served on 127.0.0.1.
#include <gtest/gtest.h>

#include <filesystem>

#include "batch_commands.h"
#include "internal/listfile/progress_record.h"
#include "update_scene.h"

namespace tf {
namespace {

using testing::CountsLine;
using testing::Files;
using testing::kNewRelease;
using testing::kOldRelease;
using testing::NativePath;
using testing::ReadFile;
using testing::ReadTree;
using testing::ScopedRecordingLogger;
using testing::UpdateScene;

using Output = testing::BatchOutput;

Output RunUpd(const Settings& settings) { return testing::RunCapturing(upd, settings); }

class UpdTest : public ::testing::Test {
 protected:
  ScopedRecordingLogger log;
  UpdateScene scene;
};

class UpdMissingSettingTest : public UpdTest,
                              public ::testing::WithParamInterface<testing::RequiredSetting> {};

TEST_P(UpdMissingSettingTest, ComplainsShowsHelpAndTouchesNothing) {
  scene.Publish(kNewRelease);
  Settings settings = scene.BaseSettings();
  settings.*GetParam().member = "";

  const Output output = RunUpd(settings);

  EXPECT_TRUE(output.err.starts_with(
      "please set folder (-f) , infilea (-a) , infileb (-b) , and baseurl (-u)\n"))
      << output.err;
  EXPECT_TRUE(output.out.starts_with("Tallyforge V1.2.4\n")) << output.out;
  EXPECT_EQ(output.status, BatchStatus::kUsage);
  EXPECT_FALSE(testing::Exists(scene.filea));
  EXPECT_TRUE(scene.server.Requests().empty());
  EXPECT_TRUE(log->Records().empty());
}

INSTANTIATE_TEST_SUITE_P(EachSetting, UpdMissingSettingTest,
                         ::testing::ValuesIn(testing::kRequiredUpdateSettings),
                         [](const auto& info) { return std::string(info.param.name); });

// A run that only removes stores the list as one that downloads does: the
// next run finds the folder in step instead of the same files gone again.
// (What one update leaves behind is in update_front_ends_test.cpp, for
// both front ends.)
TEST_F(UpdTest, RunThatOnlyRemovesStoresTheListSoTheNextRunIsInStep) {
  scene.PrepareLocal({{"a.txt", "a"}, {"b.txt", "b"}});
  scene.Publish({{"a.txt", "a"}});
  const Output first = RunUpd(scene.BaseSettings());
  EXPECT_EQ(first.out, CountsLine(0, 1, 2, 1) + "nothing to download\npersisting hashlist to " +
                           scene.filea + "\n");
  EXPECT_EQ(scene.LocalList(), scene.ServerList());
  log->Clear();

  const Output second = RunUpd(scene.BaseSettings());

  EXPECT_EQ(second.out, CountsLine(0, 0, 1, 1) + "nothing to remove\nnothing to download\n");
  EXPECT_EQ(log->Count("already gone, ignoring"), 0u);
}

// A run killed while it saved the list, with every file already landed,
// leaves the save's temporary file named in its record (Windows always
// names one). The next run has nothing to fetch or remove and stores no
// list, yet it must still clear that file away.
TEST_F(UpdTest, RunWithNothingToDoClearsATemporaryFileACutSaveLeft) {
  scene.PrepareLocal({{"a.txt", "a"}});
  scene.Publish({{"a.txt", "a"}});
  const std::string left = scene.filea + ".tmp-4242-0";
  testing::WriteFile(left, "cut short");
  ASSERT_TRUE(AppendProgressRecord(scene.filea, ProgressEntry::Temporary(left)));

  const Output output = RunUpd(scene.BaseSettings());

  EXPECT_EQ(output.out, CountsLine(0, 0, 1, 1) + "nothing to remove\nnothing to download\n");
  EXPECT_FALSE(testing::Exists(left));
  EXPECT_EQ(scene.LocalList(), scene.ServerList());
}

TEST_F(UpdTest, ListThatCannotBeStoredIsLogged) {
  scene.PrepareLocal(kOldRelease);
  scene.Publish(kNewRelease);
  std::filesystem::create_directories(scene.filea + ".dr");  // in the way
  Settings settings = scene.BaseSettings();
  settings.dry_run = true;

  const Output output = RunUpd(settings);

  EXPECT_TRUE(output.out.ends_with("persisting hashlist to " + scene.filea + ".dr\n"));
  const auto failed = log->WithMessage("failed to persist hashlist");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].Field("filename"), scene.filea + ".dr");
  EXPECT_TRUE(failed[0].HasField("error"));
}

// A transfer that fails must not be recorded as in step: the stored list
// keeps what the folder really holds for that key, and the next run fetches
// exactly that key again.
class UpdFailedTransferTest : public UpdTest,
                              public ::testing::WithParamInterface<testing::FailedTransferCase> {};

TEST_P(UpdFailedTransferTest, SecondRunFetchesWhatTheFirstMissed) {
  const testing::FailedTransferCase& c = GetParam();
  scene.PrepareLocal(testing::kFailedTransferOld);
  scene.Publish(testing::kFailedTransferNew);
  scene.Serve(c.key, c.answer);

  const Output first = RunUpd(scene.BaseSettings());

  EXPECT_EQ(first.out, CountsLine(4, 0, 2, 4) + "nothing to remove\npersisting hashlist to " +
                           scene.filea + "\n");
  EXPECT_EQ(first.status, BatchStatus::kFailed);
  const auto [expected_folder, expected_list] = testing::AfterFailedTransfer(c);
  EXPECT_EQ(scene.LocalList(), expected_list);
  EXPECT_EQ(ReadTree(scene.folder), expected_folder);
  EXPECT_EQ(log->Count("download failed"), 1u);

  scene.Publish(testing::kFailedTransferNew);  // the server recovers
  const size_t requests_before = scene.FileRequests();
  const Output second = RunUpd(scene.BaseSettings());

  EXPECT_EQ(second.out, CountsLine(1, 0, static_cast<int>(expected_list.size()), 4) +
                            "nothing to remove\npersisting hashlist to " + scene.filea + "\n");
  EXPECT_EQ(second.status, BatchStatus::kDone);
  EXPECT_EQ(scene.FileRequests(), requests_before + 1);
  EXPECT_EQ(ReadTree(scene.folder), testing::kFailedTransferNew);
  EXPECT_EQ(scene.LocalList(), scene.ServerList());
}

INSTANTIATE_TEST_SUITE_P(Cases, UpdFailedTransferTest,
                         ::testing::ValuesIn(testing::FailedTransferCases()),
                         [](const auto& info) { return info.param.name; });

// A gone file that could not be removed stays listed, so the next run
// tries again instead of forgetting it on disk.
TEST_F(UpdTest, GoneFileThatCannotBeRemovedKeepsItsEntry) {
  scene.PrepareLocal({{"a.txt", "a"}, {"stuck", "s"}});
  const FileList local_before = scene.LocalList();
  std::filesystem::remove(scene.folder + NativePath("/stuck"));
  testing::WriteFile(scene.folder + NativePath("/stuck/inside"), "x");  // removal fails: not empty
  scene.Publish({{"a.txt", "a"}, {"new.txt", "n"}});

  const Output first = RunUpd(scene.BaseSettings());

  EXPECT_EQ(first.out, CountsLine(1, 1, 2, 2) + "persisting hashlist to " + scene.filea + "\n");
  EXPECT_EQ(first.status, BatchStatus::kFailed);
  FileList expected = scene.ServerList();
  expected["stuck"] = local_before.at("stuck");
  EXPECT_EQ(scene.LocalList(), expected);

  log->Clear();
  const Output second = RunUpd(scene.BaseSettings());
  EXPECT_EQ(second.out, CountsLine(0, 1, 3, 2) + "nothing to download\npersisting hashlist to " +
                            scene.filea + "\n");
  EXPECT_EQ(second.status, BatchStatus::kFailed);
  EXPECT_EQ(log->Count("failed to remove"), 1u);
  EXPECT_EQ(scene.LocalList(), expected);
}

TEST_F(UpdTest, UnloadableServerListEndsBeforeTouchingAnything) {
  scene.PrepareLocal(kOldRelease);
  Settings settings = scene.BaseSettings();
  settings.fileb = scene.server.Url("/lists/absent.nfo");

  const Output output = RunUpd(settings);

  EXPECT_EQ(output.out, "");
  EXPECT_EQ(output.status, BatchStatus::kFailed);
  EXPECT_EQ(log->Count("failed to load fileb"), 1u);
  EXPECT_EQ(log->Count("load and compare failed, exiting"), 1u);
  EXPECT_EQ(ReadTree(scene.folder), kOldRelease);
}

}  // namespace
}  // namespace tf
