// Keys and names the file system takes other than byte for byte, through
// the real binary: on Windows names that differ only in case are one file,
// "\" is a separator, some names are devices and a key must be UTF-8; on
// POSIX every one of these keys is a file of its own and stays so.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "child_process.h"
#include "internal/lists/path_keys.h"
#include "update_scene.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace tf {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::Files;
using testing::FsPath;
using testing::ListOf;
using testing::ScopedRecordingLogger;
using testing::UpdateScene;

constexpr bool kWindows = kNativePathRules == PathRules::kWindows;

// Every entry under `folder`, by its path in UTF-8 with "/": "dir/" for a
// directory, the content for a file.
std::map<std::string, std::string> Tree(const std::string& folder) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(FsPath(folder))) {
    const std::u8string name = fs::relative(entry.path(), FsPath(folder)).generic_u8string();
    const std::string key(name.begin(), name.end());
    if (entry.is_directory()) {
      entries[key + "/"] = "";
    } else {
      entries[key] = testing::ReadFile(folder + testing::NativePath("/" + key));
    }
  }
  return entries;
}

// The tree `files` make, with `dirs` ("x/") beside them.
std::map<std::string, std::string> TreeOf(const Files& files, const std::vector<std::string>& dirs = {}) {
  std::map<std::string, std::string> tree(files.begin(), files.end());
  for (const std::string& dir : dirs) tree[dir] = "";
  return tree;
}

class FileNamesTest : public ::testing::Test {
 protected:
  // An empty local list: the folder is new, and nothing to bootstrap.
  void SetUp() override { ASSERT_TRUE(SaveList(FileList{}, scene.filea)); }

  // One `upd` of the scene's folder; gives the exit status.
  int Upd(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {TALLYFORGE_BINARY, "-c", "upd", "-a", scene.filea,
                                     "-b", scene.server.Url("/lists/server.nfo"),
                                     "-f", scene.folder, "-u", scene.server.Url("/files")};
    args.insert(args.end(), extra.begin(), extra.end());
    ChildProcess child(args);
    const int status = child.Wait(120s);
    out = child.out();
    err = child.err();
    return status;
  }

  bool Logged(const std::string& text) const { return err.find(text) != std::string::npos; }

  ScopedRecordingLogger log;  // keeps this process's own list loading quiet
  UpdateScene scene;
  std::string out;
  std::string err;
};

// Of keys naming one file only the first in byte order is fetched and
// recorded, in every run; so is a key that runs through another key's file.
TEST_F(FileNamesTest, KeysNamingOneFileKeepTheFirstInByteOrder) {
  const Files release = {{"Data/A.txt", "first"},
                         {"data/a.txt", "second"},
                         {"\xCF\x83.txt", "small sigma"},
                         {"\xCE\xA3.txt", "capital sigma"},
                         {"X", "file X"},
                         {"x/y", "below x"}};
  scene.Publish(release);
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const int status = Upd();
    if (!kWindows) {
      EXPECT_EQ(status, 0) << err;
      EXPECT_EQ(Tree(scene.folder), TreeOf(release, {"Data/", "data/", "x/"}));
      EXPECT_EQ(scene.LocalList(), scene.ServerList());
      continue;
    }
    EXPECT_EQ(status, 1) << err;
    EXPECT_TRUE(Logged("key names the same file as another key")) << err;
    EXPECT_TRUE(Logged(R"({"key": "data/a.txt", "other": "Data/A.txt"})")) << err;
    EXPECT_TRUE(Logged("{\"key\": \"\xCF\x83.txt\", \"other\": \"\xCE\xA3.txt\"}")) << err;
    EXPECT_TRUE(Logged(R"({"key": "x/y", "other": "X"})")) << err;
    const Files kept = {{"Data/A.txt", "first"}, {"\xCE\xA3.txt", "capital sigma"}, {"X", "file X"}};
    EXPECT_EQ(Tree(scene.folder), TreeOf(kept, {"Data/"}));
    EXPECT_EQ(scene.LocalList(), ListOf(kept));
  }
  EXPECT_EQ(scene.FileRequests(), kWindows ? 3u : 6u);
}

// A gone key whose file is a kept key's file under another name is not
// removed: the kept file stays, and the stored list drops the gone key.
TEST_F(FileNamesTest, GoneKeyNamingAKeptFileLeavesIt) {
  Files local = {{"Data/A.txt", "same"}, {"data/a.txt", "same"}, {"sub\\x", "x"}, {"sub/x", "x"}};
  const Files on_disk = {{"data/a.txt", "same"}, {"sub/x", "x"}};
  testing::WriteTree(scene.folder, on_disk);
  // Something to fetch, so that the list is stored.
  Files release = on_disk;
  release["new.txt"] = "new";
#ifdef _WIN32
  // The short 8.3 name Windows gives a long one, where the volume has them.
  testing::WriteFile(scene.folder + "\\longfilename.txt", "long");
  wchar_t short_path[MAX_PATH];
  const std::wstring long_path = FsPath(scene.folder + "\\longfilename.txt").wstring();
  std::string short_name;
  if (::GetShortPathNameW(long_path.c_str(), short_path, MAX_PATH) != 0) {
    short_name = std::filesystem::path(short_path).filename().string();
  }
  if (!short_name.empty() && short_name != "longfilename.txt") local[short_name] = "long";
  local["longfilename.txt"] = "long";
  Files published = release;
  published["longfilename.txt"] = "long";
#else
  const Files published = release;
#endif
  for (const bool to_gone_folder : {false, true}) {
    SCOPED_TRACE(to_gone_folder ? "moved to a gone folder" : "removed");
    ASSERT_TRUE(SaveList(ListOf(local), scene.filea));
    std::filesystem::remove(FsPath(scene.folder + testing::NativePath("/new.txt")));
    scene.Publish(published);
    EXPECT_EQ(Upd(to_gone_folder ? std::vector<std::string>{"-g", scene.gone}
                                 : std::vector<std::string>{}),
              0)
        << err;
    EXPECT_EQ(Tree(scene.folder), TreeOf(published, {"data/", "sub/"}));
    EXPECT_EQ(scene.LocalList(), ListOf(published));
    EXPECT_FALSE(std::filesystem::exists(FsPath(scene.gone + testing::NativePath("/data"))));
    if (kWindows) {
      EXPECT_TRUE(Logged("kept, the same file as a listed key")) << err;
      EXPECT_TRUE(Logged(R"("key": "data/a.txt")")) << err;
      EXPECT_TRUE(Logged(R"("key": "sub/x")")) << err;
    }
  }
}

// On Windows a key must be UTF-8 and no device name; a name the server
// suggests meets the same rules. POSIX takes each of them as it is.
TEST_F(FileNamesTest, KeysNoWindowsFileCanHaveAreRefused) {
  const Files release = {{"\xff.txt", "ff"},       {"\xfe.txt", "fe"},
                         {"COM\xC2\xB9", "com1"},  {"sub/LPT\xC2\xB2.txt", "lpt2"},
                         {"COM0.txt", "com0"},     {"ok.txt", "ok"}};
  scene.Publish(release);
  const int status = Upd();
  if (!kWindows) {
    EXPECT_EQ(status, 0) << err;
    EXPECT_EQ(scene.LocalList(), scene.ServerList());
    EXPECT_EQ(testing::ReadFile(scene.folder + "/\xff.txt"), "ff");
    EXPECT_EQ(testing::ReadFile(scene.folder + "/\xfe.txt"), "fe");
    return;
  }
  EXPECT_EQ(status, 1) << err;
  EXPECT_TRUE(Logged("key is no valid file name")) << err;
  // Nothing else in the folder: no "\uFFFD.txt", no device, no "sub".
  EXPECT_EQ(Tree(scene.folder), TreeOf({{"ok.txt", "ok"}}));
  EXPECT_EQ(scene.LocalList(), ListOf({{"ok.txt", "ok"}}));
}

TEST_F(FileNamesTest, SuggestedNameMeetsTheKeyRules) {
  for (const std::string name : {"a.txt:evil", "evil.", "evil ", "C:evil.txt"}) {
    SCOPED_TRACE(name);
    std::filesystem::remove_all(FsPath(scene.folder));
    ASSERT_TRUE(SaveList(FileList{}, scene.filea));
    // The key names a folder on disk: the file lands inside it, named by
    // the server or, where that name is refused, after the URL.
    std::filesystem::create_directories(FsPath(scene.folder + testing::NativePath("/dir")));
    scene.Publish({{"dir", "body"}});
    scene.Serve("dir", {.status = 200, .body = "body",
                        .disposition = "attachment; filename=\"" + name + "\""});
    EXPECT_EQ(Upd(), 0) << err;
    const std::string landed = kWindows ? "dir/dir" : "dir/" + name;
    EXPECT_EQ(Tree(scene.folder), TreeOf({{landed, "body"}}, {"dir/"}));
  }
}

// A path the system can't hold is refused before any folder of it is made.
TEST_F(FileNamesTest, PathTooLongLeavesNoFolders) {
  Files release = {{"a/b/c/" + std::string(300, 'n'), "long name"}, {"ok.txt", "ok"}};
  if (kWindows) {
    // A key a list may hold (at most 32,767 bytes) whose path, with the
    // folder before it, is past the 32,767 units Windows can hold.
    std::string deep;
    for (int i = 0; i < 162; ++i) deep += std::string(200, 'd') + "/";
    release[deep + std::string(198, 'f')] = "deep";  // 32,760 characters
  }
  scene.Publish(release);
  EXPECT_EQ(Upd(), 1) << err;
  EXPECT_EQ(Tree(scene.folder), TreeOf({{"ok.txt", "ok"}})) << err;
  EXPECT_EQ(scene.LocalList(), ListOf({{"ok.txt", "ok"}})) << err;
}

}  // namespace
}  // namespace tf
