// The interactive update commands against a release served on 127.0.0.1:
// called directly for their replies and records, and through the real
// binary for the protocol as a launcher sees it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "child_process.h"
#include "interactive_commands.h"
#include "update_scene.h"

namespace tf {
namespace {

using testing::Lines;
using testing::NativePath;

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::Files;
using testing::ReadFile;
using testing::ReadTree;
using testing::ScopedRecordingLogger;
using testing::StringReplyWriter;
using testing::TempDir;
using testing::SortedWithoutProgress;
using testing::UpdateScene;

// Drives update, updatefiles, deletefiles and selfupdate and compares the replies, log records,
// files on disk and stored list with what each case should leave. A typical test sets the starting
// state with PrepareLocal and the release with Publish, adjusts the result of BaseSettings and
// calls the command. Replies, records and request counts pile up in the fixture, so a test with
// two runs has to clear or offset them. The tests at the end start a child process and feed it
// command lines on standard input.
const Files kOldRelease = {
    {"keep.txt", "same in both"},
    {"changed.txt", "old text"},
    {"sub/gone.txt", "bye"},
};
// Against kOldRelease this makes three downloads (changed.txt, new.txt, sub/new/big.bin) and one
// removal (sub/gone.txt), with keep.txt equal in both. The counts and line totals asserted below
// rest on these numbers.
const Files kNewRelease = {
    {"keep.txt", "same in both"},
    {"changed.txt", "new text, longer"},
    {"new.txt", "fresh"},
    {"sub/new/big.bin", std::string(200000, 'b')},
};

class UpdateCommandTest : public ::testing::Test {
 protected:
  // Declared before the scene, so recording starts before the scene's server does and ends only
  // after that server has stopped.
  ScopedRecordingLogger log;
  UpdateScene scene;
  StringReplyWriter replies;
};

// --- update ---

class UpdateMissingSettingTest
    : public UpdateCommandTest,
      public ::testing::WithParamInterface<testing::RequiredSetting> {};

TEST_P(UpdateMissingSettingTest, RepliesAndGoesOn) {
  scene.Publish(kNewRelease);
  Settings settings = scene.BaseSettings();
  settings.*GetParam().member = "";

  EXPECT_EQ(update(settings, replies), Next::kContinue);
  EXPECT_EQ(replies.text, "error, missing infileA &/ InfileB &/ folder &/ baseurl \n[/]\nok\n");
  EXPECT_FALSE(testing::Exists(scene.filea));
  EXPECT_TRUE(scene.server.Requests().empty());
}

INSTANTIATE_TEST_SUITE_P(EachSetting, UpdateMissingSettingTest,
                         ::testing::ValuesIn(testing::kRequiredUpdateSettings),
                         [](const auto& info) { return std::string(info.param.name); });

// What one update leaves behind is in update_front_ends_test.cpp, for both
// front ends; here the order of the replies and the records update writes.
TEST_F(UpdateCommandTest, UpdateRemovesBeforeItDownloadsAndLogsTheCounts) {
  scene.PrepareLocal(kOldRelease);
  scene.Publish(kNewRelease);
  Settings settings = scene.BaseSettings();
  settings.gonefolder = scene.gone;

  EXPECT_EQ(update(settings, replies), Next::kContinue);

  const auto lines = Lines(replies.text);
  // The removal gives two lines, each of the three downloads gives two, and "[/]" and "ok" close
  // the reply: 2 + 6 + 2 = 10.
  ASSERT_EQ(lines.size(), 2u + 2 * 3 + 2) << replies.text;
  // Only the removal's lines have a fixed place. The downloads run on several workers and may
  // finish in a different order each time.
  EXPECT_EQ(lines[0], "[F]sub/gone.txt");
  EXPECT_EQ(lines[1], "[%]0/1");
  const auto counts = log->WithMessage("hash compare results");
  ASSERT_EQ(counts.size(), 1u);
  EXPECT_EQ(counts[0].Field("Changed/New Files"), "3");
  EXPECT_EQ(counts[0].Field("Gone"), "1");
}

// The folder and the server get the same files, so the two lists hold equal entries and both
// differences are empty.
TEST_F(UpdateCommandTest, ListsInStepLogNothingToRemoveAndZeroCounts) {
  scene.PrepareLocal(kNewRelease);
  scene.Publish(kNewRelease);
  Settings settings = scene.BaseSettings();

  EXPECT_EQ(update(settings, replies), Next::kContinue);

  EXPECT_EQ(log->Count("nothing to remove"), 1u);
  const auto counts = log->WithMessage("hash compare results");
  ASSERT_EQ(counts.size(), 1u);
  EXPECT_EQ(counts[0].Field("Changed/New Files"), "0");
  EXPECT_EQ(counts[0].Field("Gone"), "0");
}

TEST_F(UpdateCommandTest, UnreachableServerListEndsTheMode) {
  scene.PrepareLocal(kOldRelease);
  Settings settings = scene.BaseSettings();
  // The scene answers 404 for a list name it was not given: the server is up, only the list is
  // missing.
  settings.fileb = scene.server.Url("/lists/absent.nfo");

  EXPECT_EQ(update(settings, replies), Next::kEndMode);

  EXPECT_EQ(replies.text, "error,compare failed\n");
  // The counts are logged even when the comparison fails, and as zeros. They look just like those
  // of lists in step, so the "failed to compare" record is what tells the two cases apart.
  const auto counts = log->WithMessage("hash compare results");
  ASSERT_EQ(counts.size(), 1u);
  EXPECT_EQ(counts[0].Field("Changed/New Files"), "0");
  EXPECT_EQ(counts[0].Field("Gone"), "0");
  EXPECT_EQ(log->Count("failed to compare"), 1u);
  // If a missing server list were taken for an empty one, all local files would count as gone. The
  // folder must therefore be exactly as before.
  EXPECT_EQ(ReadTree(scene.folder), kOldRelease);
}

TEST_F(UpdateCommandTest, FailedTransferIsFetchedAgainByTheNextUpdate) {
  scene.PrepareLocal({{"a.txt", "a1"}});
  scene.Publish({{"a.txt", "a2"}, {"b.txt", "b2"}, {"c.txt", "c2"}});
  // This has to follow Publish, which clears the earlier answers. The server list still names
  // c.txt, so update tries to fetch it.
  scene.Break("c.txt");
  Settings settings = scene.BaseSettings();

  EXPECT_EQ(update(settings, replies), Next::kContinue);

  EXPECT_NE(replies.text.find("[X]c.txt\n"), std::string::npos) << replies.text;
  // The failed key is left out of the local list, and that is what makes the next comparison see
  // c.txt as new again.
  FileList expected = scene.ServerList();
  expected.erase("c.txt");
  EXPECT_EQ(scene.LocalList(), expected);

  // The same content gives the same server list. The one effect is that c.txt is served again.
  scene.Publish({{"a.txt", "a2"}, {"b.txt", "b2"}, {"c.txt", "c2"}});
  replies.text.clear();
  // The server keeps its requests from the first run, so the second run is measured from here.
  const size_t before = scene.FileRequests();
  EXPECT_EQ(update(settings, replies), Next::kContinue);

  EXPECT_EQ(SortedWithoutProgress(replies.text),
            (std::vector<std::string>{"[/]", "[F]c.txt", "ok"}));
  // a.txt and b.txt were recorded with the server's hashes in the first run, so c.txt is the one
  // file still asked for.
  EXPECT_EQ(scene.FileRequests(), before + 1);
  EXPECT_EQ(scene.LocalList(), scene.ServerList());
  EXPECT_EQ(ReadTree(scene.folder), scene.Published());
}

// --- updatefiles ---

TEST_F(UpdateCommandTest, UpdatefilesRecordsArrivedKeysAndNamesUnlistedOnes) {
  scene.PrepareLocal({{"a.txt", "a1"}, {"keep.txt", "k"}});
  scene.Publish({{"a.txt", "a2"}, {"keep.txt", "k"}});
  Settings settings = scene.BaseSettings();
  // The server list may also be a plain path. Publish saved the same list there that it serves
  // over HTTP.
  settings.fileb = scene.server_list_path;

  EXPECT_EQ(updatefiles(settings, "a.txt|absent.txt", replies), Next::kContinue);

  // The expected lines are in byte order, "[!]" before "[F]" before "[X]", not in the order they
  // were written.
  EXPECT_EQ(SortedWithoutProgress(replies.text),
            (std::vector<std::string>{"[!]", "[F]a.txt", "[X]absent.txt",
                                      "error, file not in server hashlist:absent.txt", "ok"}));
  // The complaint about the unlisted key comes after the downloads, just before the closing lines,
  // although its "[X]" was already written.
  EXPECT_TRUE(replies.text.ends_with("error, file not in server hashlist:absent.txt\n[!]\nok\n"));
  EXPECT_EQ(scene.LocalList(), scene.ServerList());
  EXPECT_EQ(ReadFile(scene.folder + NativePath("/a.txt")), "a2");
  EXPECT_EQ(log->Count("file not in server hashlist"), 1u);
  const auto updated = log->WithMessage("local hashlist updated");
  ASSERT_EQ(updated.size(), 1u);
  EXPECT_EQ(updated[0].Field("srv entries"), "2");
  EXPECT_EQ(updated[0].Field("local entries"), "2");
  // The argument names two keys and one of them is unlisted, so a count of 2 includes absent.txt.
  EXPECT_EQ(updated[0].Field("input filelist"), "2");
}

TEST_F(UpdateCommandTest, UpdatefilesWritesAKeyWithAPercentSignLiterally) {
  scene.PrepareLocal({{"a.txt", "a1"}});
  scene.Publish({{"a.txt", "a2"}});

  // "%zz" can't form a URL: that key fails alone, the other is fetched.
  Settings settings = scene.BaseSettings();
  EXPECT_EQ(updatefiles(settings, "a.txt|50%zz", replies),
            Next::kContinue);

  // A failed key moves the progress counter too: 50%zz takes it to 1/2 and a.txt then to 2/2.
  EXPECT_TRUE(replies.text.starts_with("[X]50%zz\n[%]1/2/")) << replies.text;
  EXPECT_NE(replies.text.find("\n[F]a.txt\n[%]2/2/"), std::string::npos) << replies.text;
  // The key is reported twice, once as a failed download and once as missing from the server list.
  EXPECT_TRUE(replies.text.ends_with("error, file not in server hashlist:50%zz\n[!]\nok\n"))
      << replies.text;
  EXPECT_EQ(scene.LocalList(), testing::ListOf({{"a.txt", "a2"}}));
  EXPECT_EQ(scene.FileRequests(), 1u);
}

TEST_F(UpdateCommandTest, UpdatefilesKeepsEmptyKeys) {
  // Saves an empty but loadable local list. With no list at all, updatefiles would end the mode.
  scene.PrepareLocal({});
  scene.Publish({{"a.txt", "a"}, {"b.txt", "b"}});

  Settings settings = scene.BaseSettings();
  EXPECT_EQ(updatefiles(settings, "a.txt||b.txt", replies),
            Next::kContinue);

  std::vector<std::string> hashed;
  for (const auto& record : log->WithMessage("updating hash")) hashed.push_back(record.Field("file"));
  // The argument "a.txt||b.txt" splits into three keys, the middle one empty, and they are handled
  // in the order given.
  EXPECT_EQ(hashed, (std::vector<std::string>{"a.txt", "", "b.txt"}));
  EXPECT_NE(replies.text.find("error, file not in server hashlist:\n"), std::string::npos);
  // The empty key gets its error line but leaves no entry in the stored list.
  EXPECT_EQ(scene.LocalList(), scene.ServerList());
}

TEST_F(UpdateCommandTest, UpdatefilesKeepsTheLocalEntryOfAFailedDownload) {
  scene.PrepareLocal({{"a.txt", "a1"}, {"b.txt", "b1"}});
  scene.Publish({{"a.txt", "a2"}, {"b.txt", "b2"}});
  scene.Break("b.txt");

  Settings settings = scene.BaseSettings();
  EXPECT_EQ(updatefiles(settings, "a.txt|b.txt", replies),
            Next::kContinue);

  // b.txt keeps the hash of "b1", which is what the folder still holds. Recording the server's
  // hash would make the stale file look current to the next update.
  EXPECT_EQ(scene.LocalList(),
            (FileList{{"a.txt", testing::EntryOf("a2")}, {"b.txt", testing::EntryOf("b1")}}));
  EXPECT_EQ(ReadFile(scene.folder + NativePath("/b.txt")), "b1");
}

TEST_F(UpdateCommandTest, UpdatefilesDryRunRecordsEveryListedKeyInTheCompanion) {
  scene.PrepareLocal({{"a.txt", "a1"}});
  scene.Publish({{"a.txt", "a2"}, {"b.txt", "b2"}});
  const std::string before = ReadFile(scene.filea);
  Settings settings = scene.BaseSettings();
  settings.dry_run = true;

  EXPECT_EQ(updatefiles(settings, "a.txt|b.txt", replies), Next::kContinue);

  // Compares raw bytes, so even rewriting the list with equal entries in another form would show.
  EXPECT_EQ(ReadFile(scene.filea), before);
  // The companion takes the server's entries for both keys, b.txt included, which had no local
  // entry before.
  EXPECT_EQ(UpdateScene::Stored(scene.filea + ".dryrun"), scene.ServerList());
  EXPECT_EQ(ReadFile(scene.folder + NativePath("/a.txt")), "a1");
}

TEST_F(UpdateCommandTest, UpdatefilesWithLocalListAtUrlOnlyDownloads) {
  // Publish replaces the file answers but not the other lists, so local.nfo stays served after the
  // next line.
  scene.ServeList("local.nfo", {});
  scene.Publish({{"a.txt", "a2"}});
  Settings settings = scene.BaseSettings();
  settings.filea = scene.server.Url("/lists/local.nfo");

  EXPECT_EQ(updatefiles(settings, "a.txt", replies), Next::kContinue);

  EXPECT_TRUE(replies.text.starts_with("[F]a.txt\n[%]1/1/")) << replies.text;
  EXPECT_TRUE(replies.text.ends_with("\n[!]\nok\n"));
  // The local list came from a URL, so there is no local file to store the result in and no store
  // may be logged.
  EXPECT_EQ(log->Count("persisting hashlist"), 0u);
}

struct UnloadableListCase {
  std::string name;
  bool server_list_missing;
  std::string reply;
  std::string record;

  // Named, not dumped byte by byte, where gtest shows the parameter.
  friend void PrintTo(const UnloadableListCase& c, std::ostream* os) { *os << c.name; }
};

class UpdatefilesUnloadableTest : public UpdateCommandTest,
                                  public ::testing::WithParamInterface<UnloadableListCase> {};

// Without the server list nothing can be checked, so nothing is fetched;
// without the local list the checked downloads stay, unrecorded.
TEST_P(UpdatefilesUnloadableTest, EndsTheMode) {
  const UnloadableListCase& c = GetParam();
  scene.Publish({{"a.txt", "a2"}});
  Settings settings = scene.BaseSettings();
  // Each branch takes away exactly one list: the first saves an empty local list and points fileb
  // at nothing, the second leaves the published server list in place and points filea at nothing.
  if (c.server_list_missing) {
    scene.PrepareLocal({});
    settings.fileb = scene.dir / "absent.nfo";
  } else {
    settings.filea = scene.dir / "absent.nfo";
  }

  // The reply still closes with "ok" in both cases, so the end of the mode shows in the return
  // value and not in the text.
  EXPECT_EQ(updatefiles(settings, "a.txt", replies), Next::kEndMode);

  if (c.server_list_missing) {
    EXPECT_EQ(replies.text, c.reply + "[!]\nok\n");
    EXPECT_EQ(scene.FileRequests(), 0u);
  } else {
    // Here the download has already run when the local list turns out to be missing, so the error
    // follows the file's own lines.
    EXPECT_TRUE(replies.text.starts_with("[F]a.txt\n")) << replies.text;
    EXPECT_TRUE(replies.text.ends_with("\n" + c.reply + "[!]\nok\n")) << replies.text;
  }
  EXPECT_EQ(log->Count(c.record), 1u);
  EXPECT_EQ(log->Count("persisting hashlist"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdatefilesUnloadableTest,
    ::testing::Values(UnloadableListCase{"ServerList", true,
                                         "error, could not load server hashlist\n",
                                         "failed to load hashlist from cdn"},
                      UnloadableListCase{"LocalList", false,
                                         "error, could not load local hashlist\n",
                                         "failed to load local hashlist"}),
    [](const auto& info) { return info.param.name; });

// --- a file that fails to arrive, through both downloading commands ---

class FailedTransferTest : public UpdateCommandTest,
                           public ::testing::WithParamInterface<testing::FailedTransferCase> {
 protected:
  void SetUp() override {
    scene.PrepareLocal(testing::kFailedTransferOld);
    scene.Publish(testing::kFailedTransferNew);
    // Comes after Publish, which would otherwise reset the answer. The server list keeps the hash
    // of the proper content: for b.txt answered with "b3" it holds that of "b2", equal in size, so
    // only the hash can tell them apart.
    scene.Serve(GetParam().key, GetParam().answer);
  }
  void ExpectOnlyTheFailedKeyMissed() {
    const testing::FailedTransferCase& c = GetParam();
    EXPECT_NE(replies.text.find("[X]" + c.key + "\n"), std::string::npos) << replies.text;
    // A failed b.txt must still be "b1" on disk and in the list, while a failed c.txt, which is
    // new, must appear in neither.
    const auto [folder, list] = testing::AfterFailedTransfer(c);
    EXPECT_EQ(ReadTree(scene.folder), folder);
    EXPECT_EQ(scene.LocalList(), list);
    // One key is spoiled in each case and BaseSettings sets retries to 0, so a single record is
    // expected.
    EXPECT_EQ(log->Count("download failed"), 1u);
  }
};

TEST_P(FailedTransferTest, UpdateRecordsOnlyWhatArrived) {
  Settings settings = scene.BaseSettings();
  EXPECT_EQ(update(settings, replies), Next::kContinue);
  ExpectOnlyTheFailedKeyMissed();
}

TEST_P(FailedTransferTest, UpdatefilesRecordsOnlyWhatArrived) {
  Settings settings = scene.BaseSettings();
  // updatefiles is told its keys, so all four of the new release are named. update finds the same
  // four by comparing the lists: two changed, two new.
  EXPECT_EQ(updatefiles(settings, "a.txt|b.txt|c.txt|d.txt", replies), Next::kContinue);
  ExpectOnlyTheFailedKeyMissed();
}

INSTANTIATE_TEST_SUITE_P(Cases, FailedTransferTest,
                         ::testing::ValuesIn(testing::FailedTransferCases()),
                         [](const auto& info) { return info.param.name; });

// --- deletefiles ---

TEST_F(UpdateCommandTest, DeletefilesDryRunKeepsFilesButDropsTheKeys) {
  scene.PrepareLocal({{"a.txt", "a"}, {"b.txt", "b"}, {"c.txt", "c"}});
  Settings settings = scene.BaseSettings();
  settings.dry_run = true;

  EXPECT_EQ(deletefiles(settings, "b.txt|nothere.txt", replies), Next::kContinue);

  // In a dry run the file that exists, b.txt, gets a progress line but no "[F]", while the one
  // that is already absent gets both. The counter shows the keys handled before the current one,
  // so it ends at 1/2.
  EXPECT_EQ(replies.text, "[%]0/2\n[F]nothere.txt\n[%]1/2\n[&]\nok\n");
  EXPECT_EQ(ReadTree(scene.folder), (Files{{"a.txt", "a"}, {"b.txt", "b"}, {"c.txt", "c"}}));
  // The key is dropped from filea itself, unlike the updatefiles dry run, which leaves filea alone
  // and writes a companion.
  EXPECT_EQ(scene.LocalList(),
            (FileList{{"a.txt", testing::EntryOf("a")}, {"c.txt", testing::EntryOf("c")}}));
}

// A file that could not be removed keeps its entry, so the next run
// tries again instead of forgetting it on disk.
TEST_F(UpdateCommandTest, DeletefilesKeepsTheEntryOfAFileThatStays) {
  scene.PrepareLocal({{"a.txt", "a"}, {"stuck", "s"}});
  const FileList before = scene.LocalList();
  // Puts a non-empty directory where the listed file was. The list saved by PrepareLocal still has
  // the entry for "stuck".
  std::filesystem::remove(scene.folder + NativePath("/stuck"));
  testing::WriteFile(scene.folder + NativePath("/stuck/inside"), "x");  // removal fails: not empty

  Settings settings = scene.BaseSettings();
  EXPECT_EQ(deletefiles(settings, "a.txt|stuck", replies), Next::kContinue);

  // The key that could not be removed gets "[X]" and no progress line, and the command still ends
  // normally.
  EXPECT_EQ(replies.text, "[F]a.txt\n[%]0/2\n[X]stuck\n[&]\nok\n");
  EXPECT_EQ(scene.LocalList(), (FileList{{"stuck", before.at("stuck")}}));
}

TEST_F(UpdateCommandTest, DeletefilesWithAnEmptyArgumentTouchesNothing) {
  scene.PrepareLocal({{"a.txt", "a"}});
  const std::string before = ReadFile(scene.filea);

  Settings settings = scene.BaseSettings();
  EXPECT_EQ(deletefiles(settings, "", replies), Next::kContinue);

  // An empty argument counts as one empty key that fails, not as no keys, hence the single "[X]".
  EXPECT_EQ(replies.text, "[X]\n[&]\nok\n");
  EXPECT_EQ(ReadTree(scene.folder), (Files{{"a.txt", "a"}}));
  EXPECT_EQ(scene.LocalList(), testing::ListOf({{"a.txt", "a"}}));
}

TEST_F(UpdateCommandTest, DeletefilesWithUnloadableListEndsTheMode) {
  scene.PrepareLocal({{"a.txt", "a"}});
  Settings settings = scene.BaseSettings();
  settings.filea = scene.dir / "absent.nfo";

  EXPECT_EQ(deletefiles(settings, "a.txt", replies), Next::kEndMode);

  // The file is removed before the list is loaded, so its lines precede the error. This reply ends
  // without "[&]" and "ok", unlike that of updatefiles when a list can't be loaded.
  EXPECT_EQ(replies.text, "[F]a.txt\n[%]0/1\nerror, failed to load filea\n");
  EXPECT_EQ(log->Count("failed to load filea"), 1u);
}

// --- selfupdate and the protocol through the real binary ---

TEST_F(UpdateCommandTest, SelfupdateWithMissingFileReplies) {
  const std::string path = scene.dir / "no-such-binary";

  // Default settings are enough, since the path to the new binary comes in as an argument.
  Settings settings;
  EXPECT_EQ(selfupdate(settings, path, replies), Next::kContinue);

  EXPECT_EQ(replies.text, "error, missing replacement file " + path + "\nok\n");
  EXPECT_EQ(log->Count("could not find new binary to update with"), 1u);
}

// A copy of the binary, so that replacing itself harms no other test.
struct BinaryCopy {
  TempDir dir;
  // Initialised from dir, so it must stay declared after it. The constructor body then copies the
  // binary, and copy_file throws if that fails, which stops the test early.
  std::string path = dir / "tallyforge";
  BinaryCopy() { std::filesystem::copy_file(TALLYFORGE_BINARY, path); }
};

TEST(SelfupdateBinaryTest, MissingFileRepliesAndTheBinaryStays) {
  BinaryCopy copy;
  const std::string original = ReadFile(copy.path);
  const std::string missing = copy.dir / "new-binary";

  ChildProcess child({copy.path, "--interactive"}, "selfupdate " + missing + "\nquit\n");

  EXPECT_EQ(child.Wait(30s), 0);
  // The first line is the program's greeting. quit adds nothing to the output.
  EXPECT_EQ(child.out(), "P.Y.X V1.2.4\nerror, missing replacement file " + missing + "\nok\n");
  EXPECT_EQ(ReadFile(copy.path), original);
}

TEST(SelfupdateBinaryTest, ExistingFileReplacesTheBinaryWithoutReply) {
  BinaryCopy copy;
  const std::string original = ReadFile(copy.path);
  const std::string replacement = copy.dir / "new-binary";
  // Plain text will do as the new binary, because the test compares contents and never starts it.
  testing::WriteFile(replacement, "the next version");

  // The line after selfupdate is still read and answered.
  ChildProcess child({copy.path, "--interactive"},
                     "selfupdate " + replacement + "\nworkers 3\nquit\n");

  EXPECT_EQ(child.Wait(30s), 0);
  // The single "ok" answers "workers 3". selfupdate itself writes nothing when it succeeds.
  EXPECT_EQ(child.out(), "P.Y.X V1.2.4\nok\n");
  EXPECT_EQ(ReadFile(copy.path), "the next version");
  // The previous binary is kept beside the new one under ".old", and the replacement no longer
  // exists under its own name.
  EXPECT_EQ(ReadFile(copy.path + ".old"), original);
  EXPECT_FALSE(testing::Exists(replacement));
}

TEST(UpdateProtocolTest, LauncherSessionBringsTheFolderInStep) {
  UpdateScene scene;
  scene.PrepareLocal(kOldRelease);
  scene.Publish(kNewRelease);
  const Settings settings = scene.BaseSettings();

  // Only these four settings reach the child. The workers and retries set by BaseSettings are not
  // sent, so the child runs with its own values for them.
  ChildProcess child({TALLYFORGE_BINARY, "--interactive"},
                     "filea " + settings.filea + "\nfileb " + settings.fileb + "\nfolder " +
                         settings.folder + "\nbaseurl " + settings.baseurl +
                         "\nupdate\nupdate\nquit\n");

  EXPECT_EQ(child.Wait(60s), 0);
  // The four "ok" lines answer the four settings. The first update then starts with the removal,
  // the one part of its output with a fixed order.
  EXPECT_TRUE(child.out().starts_with("P.Y.X V1.2.4\nok\nok\nok\nok\n[F]sub/gone.txt\n[%]0/1\n"))
      << child.out();
  // The second update finds nothing left to do.
  EXPECT_TRUE(child.out().ends_with("[/]\nok\nnothing to download\n[/]\nok\n")) << child.out();
  EXPECT_EQ(ReadTree(scene.folder), kNewRelease);
  EXPECT_EQ(scene.LocalList(), scene.ServerList());
}

}  // namespace
}  // namespace tf
