// File names beyond ASCII (kept in UTF-8 throughout) reach the OS intact on
// every path a name takes: the folder walk, the list file, the log file and
// a download. (On Windows a name that went through the ANSI code page would
// come back garbled or not be found.)
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>

#include "child_process.h"
#include "http_test_server.h"
#include "internal/download/download_batch.h"
#include "internal/listfile/list_file.h"
#include "internal/tree/folder_scan.h"
#include "log/rotating_writer.h"
#include "test_support.h"

namespace tf {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Japanese, Greek and an emoji (outside the 16-bit range: a UTF-16 pair).
const std::string kFolderName = "\xE6\x97\xA5\xE6\x9C\xAC";                     // 日本
const std::string kFileName = "\xCE\xB1\xCE\xB2\xCE\xB3-\xF0\x9F\x93\x84.txt";  // αβγ-📄.txt

std::set<std::string> NamesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(testing::FsPath(dir))) {
    const std::u8string name = entry.path().filename().u8string();
    names.emplace(name.begin(), name.end());
  }
  return names;
}

TEST(NonAsciiNames, FolderWalkGivesTheKeysInUtf8) {
  TempDir dir;
  WriteFile(dir / (kFolderName + "/" + kFileName), "abc");
  const FileList list = ParseFolder(dir / kFolderName);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list.begin()->first, kFileName);
  EXPECT_EQ(list.begin()->second.Hash, "900150983cd24fb0d6963f7d28e17f72");

  // The folder walked from the file's own parent: keys with a folder part.
  const FileList whole = ParseFolder(dir.path());
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole.begin()->first, kFolderName + "/" + kFileName);
}

TEST(NonAsciiNames, ListFileIsSavedAndLoadedUnderItsName) {
  TempDir dir;
  const FileList list = {{kFolderName + "/" + kFileName, {"900150983cd24fb0d6963f7d28e17f72", 3}}};
  const std::string path = dir / (kFolderName + ".nfo");
  ASSERT_TRUE(SaveList(list, path));
  EXPECT_EQ(NamesIn(dir.path()), (std::set<std::string>{kFolderName + ".nfo"}));
  auto loaded = LoadList(path);
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(*loaded, list);
}

TEST(NonAsciiNames, LogFileIsWrittenUnderItsName) {
  TempDir dir;
  const std::string path = dir / (kFolderName + "/" + kFileName);
  {
    log::RotatingWriter writer(log::RotatingWriterOptions{path});
    ASSERT_TRUE(writer.Write("{\"msg\":\"one\"}\n"));
  }
  EXPECT_EQ(NamesIn(dir / kFolderName), (std::set<std::string>{kFileName}));
  EXPECT_EQ(ReadFile(path), "{\"msg\":\"one\"}\n");
}

TEST(NonAsciiNames, DownloadLandsUnderItsName) {
  testing::HttpTestServer server;
  server.Serve("/files/" + kFolderName + "/" + kFileName, 200, "from the server");
  server.Start();
  TempDir folder;
  const auto outcome = ProcessDownloads(server.Url("/files"), {kFolderName + "/" + kFileName},
                                        folder.path(), 1, false, nullptr);
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_TRUE(outcome->failed_keys.empty());
  EXPECT_EQ(NamesIn(folder / kFolderName), (std::set<std::string>{kFileName}));
  EXPECT_EQ(ReadFile(folder / (kFolderName + "/" + kFileName)), "from the server");
}

// The command line too: the program takes its arguments in UTF-8 whatever
// the system's code page (on Windows as UTF-16 from the OS).
TEST(NonAsciiNames, ArgumentsReachTheProgramIntact) {
  TempDir dir;
  WriteFile(dir / (kFolderName + "/" + kFileName), "abc");
  testing::ChildProcess tool(
      {TALLYFORGE_BINARY, "-c", "bld", "-f", kFolderName, "-o", kFolderName + ".nfo"}, "",
      {.cwd = dir.path()});
  ASSERT_EQ(tool.Wait(std::chrono::seconds(60)), 0) << tool.err();
  EXPECT_EQ(tool.out(), "build checksum list with 1 entries for " + kFolderName + "\n");
  auto loaded = LoadList(dir / (kFolderName + ".nfo"));
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(*loaded, (FileList{{kFileName, {"900150983cd24fb0d6963f7d28e17f72", 3}}}));
}

}  // namespace
}  // namespace tf
