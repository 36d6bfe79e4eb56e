// check, repair, checksizes and checkmissing against real folders and list
// files.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "interactive_commands.h"
#include "internal/listfile/list_file.h"
#include "internal/tree/folder_scan.h"
#include "test_support.h"

namespace tf {
namespace {

using ::tf::testing::Lines;
using ::tf::testing::NativePath;

using ::tf::testing::Exists;
using ::tf::testing::ReadFile;
using ::tf::testing::ScopedRecordingLogger;
using ::tf::testing::StringReplyWriter;
using ::tf::testing::TempDir;
using ::tf::testing::WriteFile;

// The fixture gives each test a temporary directory with paths for a managed folder, a local list
// (filea) and a server list (fileb). A typical test puts files in the folder, saves a scan of it
// as one or both lists, and then edits the folder or a list so that they disagree. It calls the
// command function directly in this process and checks the reply text, the Next value that says
// whether the interactive mode goes on, and what was saved. Log output is examined through a
// ScopedRecordingLogger, which has to exist before the command runs.
class ListCommands : public ::testing::Test {
 protected:
  // Only paths are set and nothing is created, which lets tests of refused commands check that the
  // folder and lists are still absent.
  ListCommands() {
    settings_.folder = dir_ / "managed";
    settings_.filea = dir_ / "local.nfo";
    settings_.fileb = dir_ / "server.nfo";
    // A failed transfer fails at once: these cases are about what follows.
    settings_.retries = 0;
  }

  /// Files in the managed folder.
  void Put(const std::string& key, const std::string& content) {
    // Keys use "/" on every platform, so the path is converted before it is joined to the folder.
    WriteFile(settings_.folder + NativePath("/" + key), content);
  }

  /// The list of what the managed folder holds now.
  FileList Scan() const { return ParseFolder(settings_.folder); }

  void Save(const FileList& list, const std::string& path) {
    // A failed ASSERT returns from this helper only, so the calling test is marked as failed but
    // still runs on.
    ASSERT_TRUE(SaveList(list, path).has_value()) << path;
  }

  FileList Load(const std::string& path) {
    Result<FileList> list = LoadList(path);
    // ASSERT can't be used in a function that returns a value, so a failed load is recorded and an
    // empty list is returned.
    EXPECT_TRUE(list.has_value()) << path;
    return list.value_or(FileList{});
  }

  /// Makes `filea` a directory holding a file: it can't be loaded as a
  /// list, nor removed, whoever runs the test.
  void MakeLocalListUnloadable() { WriteFile(settings_.filea + "/keep", "x"); }

  TempDir dir_;
  Settings settings_;
  StringReplyWriter replies_;
};

// --- check ------------------------------------------------------------------

TEST_F(ListCommands, CheckWithoutASettingTouchesNothingAndGoesOn) {
  for (std::string Settings::*missing : {&Settings::filea, &Settings::fileb, &Settings::folder}) {
    // A fresh copy each round, so exactly one setting is missing at a time.
    Settings settings = settings_;
    settings.*missing = "";
    StringReplyWriter replies;
    EXPECT_EQ(check(settings, replies), Next::kContinue);
    EXPECT_EQ(replies.text, "error, missing infileA &/ InfileB &/ folder\n");
  }
  EXPECT_FALSE(Exists(settings_.filea));
  EXPECT_FALSE(Exists(settings_.folder));
}

TEST_F(ListCommands, CheckOfListsInStepReportsNothingToDo) {
  Put("a.txt", "alpha");
  Put("sub/b.txt", "beta");
  Save(Scan(), settings_.filea);
  Save(Scan(), settings_.fileb);
  EXPECT_EQ(check(settings_, replies_), Next::kContinue);
  // With no differences the reply is a bare [N], without the [S] and [E] lines that frame a
  // report.
  EXPECT_EQ(replies_.text, "[N]\nok\n");
}

TEST_F(ListCommands, CheckListsChangedNewAndGoneKeysInTheirGroups) {
  Put("same.txt", "same");
  Put("changed.txt", "old");
  Put("gone.txt", "gone");
  Put("nohash.txt", "x");
  FileList local = Scan();
  local["nohash.txt"].Hash = "";  // both changed and new
  Save(local, settings_.filea);

  FileList server = Scan();
  server.erase("gone.txt");
  // Size 3 is also the length of "old", so the hash alone makes this entry count as changed.
  server["changed.txt"] = {std::string(32, 'a'), 3};
  server["new.txt"] = {std::string(32, 'b'), 7};
  Save(server, settings_.fileb);

  EXPECT_EQ(check(settings_, replies_), Next::kContinue);
  const std::vector<std::string> lines = Lines(replies_.text);
  // Guards the index below: with fewer than two lines, size() - 2 would wrap around to a huge
  // number.
  ASSERT_GE(lines.size(), 3u) << replies_.text;
  EXPECT_EQ(lines.front(), "[S]");
  EXPECT_EQ(lines[lines.size() - 2], "[E]");
  EXPECT_EQ(lines.back(), "ok");

  const std::string group_order = "CmDU";
  std::map<char, std::multiset<std::string>> groups;
  size_t last_group = 0;
  // Skips the leading [S] and the closing [E] and ok. Adding 2 to i rather than subtracting it
  // from the size avoids unsigned wrap-around.
  for (size_t i = 1; i + 2 < lines.size(); ++i) {
    ASSERT_GE(lines[i].size(), 3u);
    // In "[C]changed.txt" the letter is at index 1 and the key starts at index 3. The letter's
    // position in group_order serves as its rank, which may stay equal or rise from line to line
    // but never fall.
    const size_t group = group_order.find(lines[i][1]);
    ASSERT_NE(group, std::string::npos) << lines[i];
    EXPECT_GE(group, last_group) << "groups come in the order C, m, D, U";
    last_group = group;
    groups[lines[i][1]].insert(lines[i].substr(3));
  }
  // Multisets leave the order within a group open, yet still reveal a key that was reported twice.
  EXPECT_EQ(groups['C'], (std::multiset<std::string>{"changed.txt", "nohash.txt"}));
  EXPECT_EQ(groups['m'], (std::multiset<std::string>{"new.txt", "nohash.txt"}));
  EXPECT_EQ(groups['D'], (std::multiset<std::string>{"gone.txt"}));
  EXPECT_EQ(groups['U'], std::multiset<std::string>{});
  EXPECT_EQ(Load(settings_.filea), local) << "check changes no list";
}

TEST_F(ListCommands, CheckReportsUnknownFilesOfAListJustBuiltFromTheServerList) {
  Put("listed.txt", "listed");
  Save(Scan(), settings_.fileb);
  Put("stray.txt", "stray");  // only in the folder
  // filea was never saved, so check has to create it from the server list first. stray.txt was
  // added after the scan and is therefore in neither list.
  EXPECT_EQ(check(settings_, replies_), Next::kContinue);
  // Unknown files are reported by full native path, whereas the C, m and D groups give the list
  // key.
  EXPECT_EQ(replies_.text,
            "[S]\n[U]" + settings_.folder + NativePath("/stray.txt") + "\n[E]\nok\n");
  EXPECT_TRUE(Exists(settings_.filea));
}

TEST_F(ListCommands, CheckThatCannotLoadTheServerListGoesOn) {
  Put("a.txt", "alpha");
  Save(Scan(), settings_.filea);
  settings_.fileb = "http://127.0.0.1:1/checksums.nfo";  // nothing listens there
  EXPECT_EQ(check(settings_, replies_), Next::kContinue);
  EXPECT_EQ(replies_.text, "error, check log\n");
}

// --- repair -----------------------------------------------------------------

TEST_F(ListCommands, RepairWithoutASettingEndsTheMode) {
  // fileb is not among the required settings, as repair works on the folder and the local list
  // alone. Unlike check, it ends the mode when a setting is missing.
  for (std::string Settings::*missing : {&Settings::filea, &Settings::folder}) {
    Settings settings = settings_;
    settings.*missing = "";
    StringReplyWriter replies;
    EXPECT_EQ(repair(settings, replies), Next::kEndMode);
    EXPECT_EQ(replies.text, "error, missing infileA &/ folder\n");
  }
  EXPECT_FALSE(Exists(settings_.folder));
}

TEST_F(ListCommands, RepairRehashesAndSaves) {
  Put("a.txt", "alpha");
  Put("b.txt", "beta");
  Save(Scan(), settings_.filea);
  Put("a.txt", "alpha, changed");
  ScopedRecordingLogger logged;
  EXPECT_EQ(repair(settings_, replies_), Next::kContinue);
  EXPECT_EQ(replies_.text, "ok\n");
  EXPECT_EQ(Load(settings_.filea), Scan());
  ASSERT_EQ(logged->Count("repair done"), 1u);
  // b.txt didn't change but is counted too: the number covers the entries hashed, not those found
  // to differ.
  EXPECT_EQ(logged->WithMessage("repair done")[0].Field("hashed files"), "2");
}

TEST_F(ListCommands, RepairInADryRunLogsEachEntryAndSavesNothing) {
  Put("a.txt", "alpha");
  Save(Scan(), settings_.filea);
  const std::string before = ReadFile(settings_.filea);
  Put("a.txt", "alpha, changed");
  // Taken after the edit, so the log must show the new hash and size even though the saved list
  // keeps the old ones.
  const FileEntry now = Scan().at("a.txt");
  settings_.dry_run = true;
  ScopedRecordingLogger logged;
  EXPECT_EQ(repair(settings_, replies_), Next::kContinue);
  EXPECT_EQ(replies_.text, "ok\n");
  EXPECT_EQ(ReadFile(settings_.filea), before);
  const auto hashed = logged->WithMessage("hashed");
  ASSERT_EQ(hashed.size(), 1u);
  EXPECT_EQ(hashed[0].Field("file"), "a.txt");
  EXPECT_EQ(hashed[0].Field("md5"), now.Hash);
  EXPECT_EQ(hashed[0].Field("size"), std::to_string(now.Size));
  EXPECT_EQ(logged->Count("repair done"), 0u);
}

TEST_F(ListCommands, RepairLogsUnknownFilesUnlessTheyAreIgnored) {
  Put("a.txt", "alpha");
  Save(Scan(), settings_.filea);
  Put("stray.txt", "stray");
  for (const bool ignore : {false, true}) {
    settings_.ignoreunkown = ignore;
    // Created inside the loop so that the counts start from zero for each value of ignore.
    ScopedRecordingLogger logged;
    StringReplyWriter replies;
    EXPECT_EQ(repair(settings_, replies), Next::kContinue);
    EXPECT_EQ(replies.text, "ok\n") << "unknown files are never replied";
    if (ignore) {
      EXPECT_EQ(logged->Count("unkown files found, ignoring"), 0u);
      EXPECT_EQ(logged->Count("ignored"), 0u);
    } else {
      ASSERT_EQ(logged->Count("unkown files found, ignoring"), 1u);
      EXPECT_EQ(logged->WithMessage("unkown files found, ignoring")[0].Field("#files"), "1");
      ASSERT_EQ(logged->Count("ignored"), 1u);
      // Messages and field names are matched exactly as they are logged, spelling included, so a
      // change to either in the program must be repeated here.
      EXPECT_EQ(logged->WithMessage("ignored")[0].Field("filenae"),
                settings_.folder + NativePath("/stray.txt"));
    }
    EXPECT_EQ(Load(settings_.filea).count("stray.txt"), 0u) << "never added to the list";
  }
}

// --- repair, checksizes, checkmissing: an unloadable local list -------------

TEST_F(ListCommands, UnloadableLocalListEndsTheModeForEachRefreshingCommand) {
  Put("a.txt", "alpha");
  MakeLocalListUnloadable();
  for (auto command : {repair, checksizes, checkmissing}) {
    ScopedRecordingLogger logged;
    StringReplyWriter replies;
    // All three end the mode here, although checksizes and checkmissing go on when a setting is
    // merely missing.
    EXPECT_EQ(command(settings_, replies), Next::kEndMode);
    EXPECT_EQ(replies.text, "error, failed to load filea\n");
    const auto failed = logged->WithMessage("failed to load filea");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].level, log::Level::kError);
    EXPECT_TRUE(failed[0].HasField("error"));
  }
}

// --- checksizes, checkmissing -----------------------------------------------

TEST_F(ListCommands, ChecksizesAndCheckmissingWithoutASettingGoOn) {
  for (auto command : {checksizes, checkmissing}) {
    for (std::string Settings::*missing : {&Settings::filea, &Settings::folder}) {
      Settings settings = settings_;
      settings.*missing = "";
      StringReplyWriter replies;
      EXPECT_EQ(command(settings, replies), Next::kContinue);
      // Here ok follows the error, whereas repair sends the error line alone.
      EXPECT_EQ(replies.text, "error, missing infileA &/ folder\nok\n");
    }
  }
  EXPECT_FALSE(Exists(settings_.folder));
}

TEST_F(ListCommands, ChecksizesRefreshesSizesKeepingHashes) {
  Put("a.txt", "alpha");
  const FileList listed = Scan();
  Save(listed, settings_.filea);
  Put("a.txt", "alpha grew");
  ScopedRecordingLogger logged;
  EXPECT_EQ(checksizes(settings_, replies_), Next::kContinue);
  EXPECT_EQ(replies_.text, "ok\n");
  const FileList saved = Load(settings_.filea);
  ASSERT_EQ(saved.count("a.txt"), 1u);
  EXPECT_EQ(saved.at("a.txt").Size, 10);
  // The entry now pairs the new size, 10 for "alpha grew", with the hash of the earlier content,
  // since checksizes updates sizes only.
  EXPECT_EQ(saved.at("a.txt").Hash, listed.at("a.txt").Hash);
  ASSERT_EQ(logged->Count("checksizes done"), 1u);
  EXPECT_EQ(logged->WithMessage("checksizes done")[0].Field("hashed files"), "1");
}

TEST_F(ListCommands, CheckmissingDropsDeletedFilesSoCheckReportsThemAsNew) {
  Put("a.txt", "alpha");
  Put("b.txt", "beta");
  Save(Scan(), settings_.filea);
  Save(Scan(), settings_.fileb);
  // Deleted after both lists were saved, so each still names b.txt until checkmissing drops it
  // from the local one.
  std::filesystem::remove(settings_.folder + NativePath("/b.txt"));
  ScopedRecordingLogger logged;
  EXPECT_EQ(checkmissing(settings_, replies_), Next::kContinue);
  EXPECT_EQ(replies_.text, "ok\n");
  EXPECT_EQ(Load(settings_.filea).count("b.txt"), 0u);
  EXPECT_EQ(logged->Count("checkmissing done"), 1u);

  StringReplyWriter check_replies;
  EXPECT_EQ(check(settings_, check_replies), Next::kContinue);
  // b.txt is now only in the server list, so check reports it under m, the group for new files;
  // a.txt matches and isn't mentioned.
  EXPECT_EQ(check_replies.text, "[S]\n[m]b.txt\n[E]\nok\n");
}

TEST_F(ListCommands, DryRunRefreshesSaveNothing) {
  Put("a.txt", "alpha");
  Put("b.txt", "beta");
  Save(Scan(), settings_.filea);
  const std::string before = ReadFile(settings_.filea);
  Put("a.txt", "alpha grew");
  std::filesystem::remove(settings_.folder + NativePath("/b.txt"));
  settings_.dry_run = true;
  // The folder is stale in both ways at once: a.txt has grown, which checksizes would record, and
  // b.txt is gone, which checkmissing would drop. Unchanged bytes in the list therefore mean
  // something for each command.
  for (auto command : {checksizes, checkmissing}) {
    ScopedRecordingLogger logged;
    StringReplyWriter replies;
    EXPECT_EQ(command(settings_, replies), Next::kContinue);
    EXPECT_EQ(replies.text, "ok\n");
    EXPECT_EQ(ReadFile(settings_.filea), before);
    EXPECT_GE(logged->Count("hashed"), 1u);
    // Summing both counts lets one check serve either command: a dry run logs no completion
    // message.
    EXPECT_EQ(logged->Count("checksizes done") + logged->Count("checkmissing done"), 0u);
  }
}

}  // namespace
}  // namespace tf
