#include "local_bootstrap.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "common_test_names.h"
#include "internal/listfile/list_file.h"
#include "platform/fs.h"
#include "test_support.h"

namespace tf {
namespace {

using namespace tf::testing::common;

std::vector<std::string> Messages(const testing::RecordingLogger& log) {
  std::vector<std::string> messages;
  for (const auto& r : log.Records()) messages.push_back(r.message);
  return messages;
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

FileList MustLoad(const std::string& path) {
  auto list = LoadList(path);
  EXPECT_TRUE(list) << path << ": " << (list ? "" : list.error().message);
  return list ? *list : FileList{};
}

class CheckLocalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_.filea = dir_ / "local.nfo";
    settings_.fileb = dir_ / "server.nfo";
    settings_.folder = dir_ / "folder";
    ASSERT_TRUE(SaveList(server_, settings_.fileb));
  }

  TempDir dir_;
  Settings settings_;
  const FileList server_ = {
      {"have.txt", {kAbc, 3}},
      {"stale.txt", {kAbc, 3}},
      {"missing.txt", {kAbc, 3}},
  };
};

TEST_F(CheckLocalTest, LoadableListIsLeftAlone) {
  ASSERT_TRUE(SaveList({{"a", {kAbc, 3}}}, settings_.filea));
  const std::string before = ReadFile(settings_.filea);
  ScopedRecordingLogger log;
  EXPECT_EQ(checkLocalFindingUnknown(settings_), std::nullopt);
  EXPECT_TRUE(log->Records().empty());
  EXPECT_EQ(ReadFile(settings_.filea), before);
  EXPECT_FALSE(Exists(settings_.folder));
}

TEST_F(CheckLocalTest, MissingListAndFolderCreatesBothEmpty) {
  settings_.folder = dir_ / "deep/folder";
  ScopedRecordingLogger log;
  EXPECT_EQ(checkLocalFindingUnknown(settings_), std::nullopt);
  EXPECT_EQ(Messages(*log),
            (std::vector<std::string>{"infilea a not found, creating it\n",
                                      "folder a not found, creating it\n",
                                      "building infila a from empty folder\n", "system check"}));
  for (const auto& r : log->Records()) {
    EXPECT_EQ(r.level, log::Level::kInfo);
    if (r.message != "system check") {
      EXPECT_TRUE(r.fields.empty()) << r.message;
    }
  }
  struct stat st;
  ASSERT_EQ(::stat(settings_.folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
#ifndef _WIN32  // Windows directories have no permission bits
  EXPECT_EQ(st.st_mode & 0777, 0770 & ~platform::CurrentUmask());
#endif
  EXPECT_TRUE(MustLoad(settings_.filea).empty());
}

// Whatever stands at filea may be a user's file given by mistake: one
// whose bytes are no list is moved aside (replacing an older one), never
// deleted, and the bootstrap goes on in the same call.
TEST_F(CheckLocalTest, UnloadableListIsMovedAsideAndRebuiltInTheSameCall) {
  ASSERT_TRUE(SaveList(server_, dir_ / "whole.nfo"));
  const std::string whole = ReadFile(dir_ / "whole.nfo");
  const std::pair<const char*, std::string> contents[] = {
      {"a document", "thesis, chapter one"},
      {"a cut-off list", whole.substr(0, whole.size() / 2)},
      {"an empty file", ""},
  };
  const std::string aside = settings_.filea + ".unreadable";
  for (const auto& [name, content] : contents) {
    std::filesystem::remove_all(settings_.folder);  // each case builds it anew
    WriteFile(settings_.filea, content);
    WriteFile(aside, "an older one");
    ScopedRecordingLogger log;
    EXPECT_EQ(checkLocalFindingUnknown(settings_), std::nullopt) << name;
    EXPECT_EQ(ReadFile(aside), content) << name;
    const auto moved = log->WithMessage("infilea not loadable, moved aside");
    ASSERT_EQ(moved.size(), 1u) << name;
    EXPECT_EQ(moved[0].level, log::Level::kError);
    EXPECT_EQ(moved[0].Field("filea"), settings_.filea);
    EXPECT_EQ(moved[0].Field("to"), aside);
    EXPECT_EQ(log->Count("infilea a not found, creating it\n"), 1u) << name;
    EXPECT_TRUE(MustLoad(settings_.filea).empty()) << name;
    ASSERT_TRUE(platform::Remove(settings_.filea));
  }
}

TEST_F(CheckLocalTest, DryRunLeavesAnUnloadableListWhereItIs) {
  WriteFile(settings_.filea, "thesis, chapter one");
  settings_.dry_run = true;
  ScopedRecordingLogger log;
  EXPECT_EQ(checkLocalFindingUnknown(settings_), std::nullopt);
  EXPECT_EQ(ReadFile(settings_.filea), "thesis, chapter one");
  EXPECT_FALSE(Exists(settings_.filea + ".unreadable"));
  EXPECT_EQ(log->Count("infilea a not found, creating it\n"), 1u);
  EXPECT_FALSE(Exists(settings_.folder));
}
TEST_F(CheckLocalTest, ExistingFolderStartsFromTheServerList) {
  WriteFile(settings_.folder + NativePath("/have.txt"), "abc");
  WriteFile(settings_.folder + NativePath("/stale.txt"), "xyz");
  WriteFile(settings_.folder + NativePath("/extra.txt"), "?");
  WriteFile(settings_.folder + NativePath("/sub/extra2.txt"), "?");
  WriteFile(settings_.folder + NativePath("/.hidden"), "?");
  ScopedRecordingLogger log;

  const auto unknown = checkLocalFindingUnknown(settings_);

  ASSERT_TRUE(unknown.has_value());
  const std::vector<std::string> expected_unknown = {
      settings_.folder + NativePath("/extra.txt"),
      settings_.folder + NativePath("/sub/extra2.txt")};
  EXPECT_EQ(Sorted(*unknown), expected_unknown);
  EXPECT_EQ(MustLoad(settings_.filea),
            (FileList{{"have.txt", {kAbc, 3}}, {"stale.txt", {kXyz, 3}}}));

  EXPECT_EQ(log->Count("local folder already there, grabbing server hash file to start from"), 1u);
  EXPECT_EQ(log->Count("failed to Hash"), 1u);  // missing.txt
  const auto found = log->WithMessage("found unkown files, remove them manualy\n");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].Field("count"), "2");
  // One record per unknown file, in the order returned.
  std::vector<std::string> logged;
  for (const auto& r : log->WithMessage("Unkown File")) logged.push_back(r.Field("path"));
  EXPECT_EQ(logged, *unknown);
  EXPECT_TRUE(Exists(settings_.folder + NativePath("/extra.txt")));
}

TEST_F(CheckLocalTest, IgnoreUnknownReturnsAnEmptyList) {
  WriteFile(settings_.folder + NativePath("/have.txt"), "abc");
  WriteFile(settings_.folder + NativePath("/extra.txt"), "?");
  settings_.ignoreunkown = true;
  ScopedRecordingLogger log;
  const auto unknown = checkLocalFindingUnknown(settings_);
  ASSERT_TRUE(unknown.has_value());
  EXPECT_TRUE(unknown->empty());
  EXPECT_EQ(log->Count("found unkown files, remove them manualy\n"), 0u);
  EXPECT_EQ(MustLoad(settings_.filea), (FileList{{"have.txt", {kAbc, 3}}}));
}

TEST_F(CheckLocalTest, ServerListThatFailsToLoadLeavesFileaMissing) {
  ASSERT_TRUE(platform::CreateDirectories(settings_.folder, 0777));
  settings_.fileb = dir_ / "no-such-server.nfo";
  ScopedRecordingLogger log;
  EXPECT_EQ(checkLocalFindingUnknown(settings_), std::nullopt);
  const auto failed = log->WithMessage("failed to load infileb");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].level, log::Level::kInfo);
  EXPECT_TRUE(failed[0].HasField("error"));
  EXPECT_FALSE(Exists(settings_.filea));
}

TEST_F(CheckLocalTest, RebuiltListThatCannotBeSaved) {
  ASSERT_TRUE(platform::CreateDirectories(settings_.folder, 0777));
  settings_.filea = dir_ / "no-such-dir/local.nfo";
  ScopedRecordingLogger log;
  EXPECT_EQ(checkLocalFindingUnknown(settings_), std::nullopt);
  const auto failed = log->WithMessage("failed to save infilea");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].level, log::Level::kInfo);
  EXPECT_TRUE(failed[0].HasField("error"));
}

TEST_F(CheckLocalTest, EmptyFolderListThatCannotBeSaved) {
  settings_.filea = dir_ / "no-such-dir/local.nfo";
  ScopedRecordingLogger log;
  EXPECT_EQ(checkLocalFindingUnknown(settings_), std::nullopt);
  const auto failed = log->WithMessage("failed to save list");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].level, log::Level::kError);
  EXPECT_EQ(failed[0].Field("infilea"), settings_.filea);
  EXPECT_TRUE(Exists(settings_.folder));
}

// A filea that can't be read at all (here a directory) says nothing about
// its content, and one that can't be moved aside must stay where it is:
// either way nothing is moved, built or written, one Error record says
// why, and loading filea fails later.
TEST_F(CheckLocalTest, UnloadableListThatMustStayIsLeftAlone) {
  const std::string aside = settings_.filea + ".unreadable";
  const struct {
    std::string file;     // written with "x"
    std::string blocker;  // written with "x" too, when set
    const char* message;
  } cases[] = {
      {settings_.filea + "/inside", "", "failed to load infilea"},
      {settings_.filea, aside + "/inside", "cant move infilea aside"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(settings_.filea);
    std::filesystem::remove_all(aside);
    WriteFile(c.file, "x");
    if (!c.blocker.empty()) WriteFile(c.blocker, "x");
    ScopedRecordingLogger log;
    EXPECT_EQ(checkLocalFindingUnknown(settings_), std::nullopt) << c.message;
    EXPECT_EQ(Messages(*log), (std::vector<std::string>{c.message}));
    const auto failed = log->WithMessage(c.message);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].level, log::Level::kError);
    EXPECT_TRUE(failed[0].HasField("error"));
    if (!c.blocker.empty()) {
      EXPECT_EQ(failed[0].Field("filea"), settings_.filea);
      EXPECT_EQ(failed[0].Field("to"), aside);
    }
    EXPECT_EQ(ReadFile(c.file), "x") << c.message;
    EXPECT_EQ(Exists(aside), !c.blocker.empty()) << c.message;
    EXPECT_FALSE(Exists(settings_.folder)) << c.message;
  }
}

// A list loaded from a URL is the server's: nothing local is examined,
// hashed or written, and the URL (with its credentials) appears nowhere.
TEST_F(CheckLocalTest, UrlFileaIsNeverTakenForALocalFile) {
  WriteFile(settings_.folder + NativePath("/have.txt"), "abc");
  settings_.filea = "http://user:secret@127.0.0.1:1/local.nfo";
  ScopedRecordingLogger log;
  EXPECT_EQ(checkLocalFindingUnknown(settings_), std::nullopt);
  EXPECT_TRUE(log->Records().empty());
}

TEST_F(CheckLocalTest, ListThatCannotBeExaminedIsLeftAloneSilently) {
  TF_SYMLINK_OR_SKIP("local.nfo", settings_.filea);  // a loop: ELOOP
  ScopedRecordingLogger log;
  EXPECT_EQ(checkLocalFindingUnknown(settings_), std::nullopt);
  EXPECT_TRUE(log->Records().empty());
  EXPECT_FALSE(Exists(settings_.folder));
}

// Settings naming the two lists, every transfer tried once.
Settings ListsAt(const std::string& filea, const std::string& fileb) {
  Settings settings;
  settings.filea = filea;
  settings.fileb = fileb;
  settings.retries = 0;
  return settings;
}

TEST(LoadAndCompareTest, LoadsBothAndCompares) {
  TempDir dir;
  const FileList local = {{"same", {kAbc, 3}}, {"changed", {kAbc, 3}}, {"gone", {kAbc, 3}}};
  const FileList server = {{"same", {kAbc, 3}}, {"changed", {kXyz, 3}}, {"new", {kXyz, 3}}};
  ASSERT_TRUE(SaveList(local, dir / "a"));
  ASSERT_TRUE(SaveList(server, dir / "b"));
  ScopedRecordingLogger log;
  const auto compared = loadAndCompare(ListsAt(dir / "a", dir / "b"));
  ASSERT_TRUE(compared);
  EXPECT_EQ(compared->keys.changed, std::vector<std::string>{"changed"});
  EXPECT_EQ(compared->keys.added, std::vector<std::string>{"new"});
  EXPECT_EQ(compared->keys.gone, std::vector<std::string>{"gone"});
  EXPECT_EQ(compared->local, local);
  EXPECT_EQ(compared->server, server);
  EXPECT_TRUE(log->Records().empty());
}

TEST(LoadAndCompareTest, FailuresAreLoggedAndReturned) {
  TempDir dir;
  ASSERT_TRUE(SaveList({}, dir / "good"));
  WriteFile(dir / "corrupt", "junk");
  const struct {
    std::string filea, fileb, message;
  } cases[] = {
      // A bad filea stops before fileb is even looked at.
      {dir / "missing", "http://127.0.0.1:1/never-fetched", "failed to load filea"},
      {dir / "corrupt", dir / "good", "failed to load filea"},
      {dir / "good", dir / "corrupt", "failed to load fileb"},
      // Both bad: the local list's failure is the one told, as before.
      {dir / "corrupt", dir / "corrupt", "failed to load filea"},
  };
  for (const auto& c : cases) {
    ScopedRecordingLogger log;
    const auto compared = loadAndCompare(ListsAt(c.filea, c.fileb));
    ASSERT_FALSE(compared) << c.filea;
    const auto records = log->Records();
    ASSERT_EQ(records.size(), 1u) << c.filea;
    EXPECT_EQ(records[0].level, log::Level::kError);
    EXPECT_EQ(records[0].message, c.message);
    EXPECT_EQ(records[0].Field("error"), compared.error().message);
  }
}

}  // namespace
}  // namespace tf
