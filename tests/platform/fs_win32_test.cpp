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

// Files that look like our temporary files may be a user's own (a listed
// "a.txt.tmp-1"): a save leaves every one of them alone. Only the record
// of the writer that made a temporary file removes it (progress_record.h).
TEST(AtomicFileWriterWindows, ASaveLeavesFilesNamedLikeTemporariesAlone) {
  TempDir dir;
  const std::string target = dir / "list.nfo";
  WriteFile(target, "old");
  std::vector<std::string> expected = {"list.nfo"};
  for (const char* name : {"list.nfo.tmp-123", "list.nfo.tmp-1", "LIST.NFO.tmp-22", "list.nfo.tmp-"}) {
    WriteFile(dir / name, "a user's file");
    expected.push_back(name);
  }
  auto writer = AtomicFileWriter::Create(target);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->Write("new"));
  ASSERT_TRUE(writer->Commit());
  EXPECT_EQ(ReadFile(target), "new");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Names(dir.path()), expected);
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
