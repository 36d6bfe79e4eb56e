// What the Windows file system code decides on its own: which reparse
// points count as links, and the named temporary files of atomic writes.
#include "platform/fs_win32.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common_test_names.h"
#include "platform/atomic_file.h"
#include "platform/fs.h"
#include "platform/utf16.h"
#include "test_support.h"

namespace tf::platform {
namespace {

using namespace tf::testing::common;

// Cloud-sync placeholders and deduplicated files are reparse points too,
// but hold the file itself: only symbolic links and junctions are links.
TEST(FileTypeFromAttributes, OnlySymbolicLinksAndJunctionsAreLinks) {
  constexpr unsigned long kReparse = FILE_ATTRIBUTE_REPARSE_POINT;
  constexpr unsigned long kDir = FILE_ATTRIBUTE_DIRECTORY;
  constexpr unsigned long kCloudTag = 0x9000001AL;  // IO_REPARSE_TAG_CLOUD_6
  const struct {
    unsigned long attributes;
    unsigned long tag;
    FileType type;
  } cases[] = {
      {FILE_ATTRIBUTE_NORMAL, 0, FileType::kRegular},
      {FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY, 0, FileType::kRegular},
      {kDir, 0, FileType::kDirectory},
      {kReparse, IO_REPARSE_TAG_SYMLINK, FileType::kSymlink},
      {kReparse | kDir, IO_REPARSE_TAG_SYMLINK, FileType::kSymlink},
      {kReparse | kDir, IO_REPARSE_TAG_MOUNT_POINT, FileType::kSymlink},
      {kReparse, IO_REPARSE_TAG_DEDUP, FileType::kRegular},
      {kReparse, kCloudTag, FileType::kRegular},
      {kReparse | kDir, kCloudTag, FileType::kDirectory},
      {FILE_ATTRIBUTE_DEVICE, 0, FileType::kOther},
      // The tag means nothing without the attribute.
      {FILE_ATTRIBUTE_NORMAL, IO_REPARSE_TAG_SYMLINK, FileType::kRegular},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileTypeFromAttributes(c.attributes, c.tag), c.type)
        << std::hex << c.attributes << " " << c.tag;
  }
}

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(tf::testing::FsPath(dir))) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A process killed mid-write leaves its named temporary file; the next
// save of the same target removes those of our own naming, and nothing
// else, nor a temporary file another writer is still writing.
TEST(AtomicFileWriterWindows, NextSaveRemovesStaleTemporariesOfItsTarget) {
  TempDir dir;
  const std::string target = dir / "list.nfo";
  WriteFile(target, "old");
  for (const char* name : {"list.nfo.tmp-123", "list.nfo.tmp-4294967295", "list.nfo.tmp-",
                           "list.nfo.tmp-12a", "other.nfo.tmp-123", "list.nfo.tmp-9.bak"}) {
    WriteFile(dir / name, "left over");
  }
  auto busy = AtomicFileWriter::Create(dir / "list.nfo");
  ASSERT_TRUE(busy);
  const std::string busy_name = std::filesystem::path(busy->temp_path()).filename().string();

  auto writer = AtomicFileWriter::Create(target);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->Write("new"));
  ASSERT_TRUE(writer->Commit());
  EXPECT_EQ(ReadFile(target), "new");
  std::vector<std::string> expected = {"list.nfo",          "list.nfo.tmp-",
                                       "list.nfo.tmp-12a",  "list.nfo.tmp-9.bak",
                                       "other.nfo.tmp-123", busy_name};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Names(dir.path()), expected);
  busy->Abandon();
}

bool ReadOnly(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(Utf16(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

// As on POSIX, where a rename ignores the replaced file's permission bits:
// a read-only list is replaced, and stays read-only.
TEST(AtomicFileWriterWindows, ReadOnlyTargetIsReplacedAndStaysReadOnly) {
  TempDir dir;
  const std::string target = dir / "list.nfo";
  WriteFile(target, "old");
  ASSERT_TRUE(::SetFileAttributesW(Utf16(target).c_str(), FILE_ATTRIBUTE_READONLY));
  auto writer = AtomicFileWriter::Create(target);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->Write("new"));
  const auto committed = writer->Commit();
  ASSERT_TRUE(committed) << committed.error().message;
  EXPECT_EQ(ReadFile(target), "new");
  EXPECT_TRUE(ReadOnly(target));
  EXPECT_FALSE(Exists(writer->temp_path()));
  ::SetFileAttributesW(Utf16(target).c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Names that are not UTF-8 have no UTF-16 form: they name no file, so
// "\xfe" and "\xff" can't both become "\ufffd" and meet in one file.
TEST(Utf16, TextThatIsNotUtf8NamesNoFile) {
  EXPECT_EQ(Utf16("\xff.txt"), kNotUtf8);
  EXPECT_EQ(Utf16("\xC3\xA9"), L"\u00e9");
  EXPECT_EQ(Utf16("\xED\xA0\x80"), kNotUtf8);  // an encoded surrogate
  TempDir dir;
  for (const char* name : {"\xfe.txt", "\xff.txt"}) {
    auto writer = AtomicFileWriter::Create(dir / name);
    EXPECT_FALSE(writer) << name;
    if (!writer) {
      EXPECT_EQ(writer.error().sys_errno, ERROR_INVALID_NAME) << writer.error().message;
    }
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            0);
}

}  // namespace
}  // namespace tf::platform
