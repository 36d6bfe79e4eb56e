/*
 * Checks how a mode word becomes text and what ExamineStdin reports about the real standard input
 * of the process. The ExamineStdin tests exist twice, over Windows handles and over POSIX
 * descriptors. Where they expect success, an inner scope holds a StdinReplaced, ExamineStdin runs
 * while it lives, and the mode is compared through FileModeText, so these tests lean on the
 * mapping checked first. Standard input is shared by the whole process, so each replacement is
 * undone before its handle or descriptor is closed.
 */
#include "platform/stdin_info.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef _WIN32
#include <windows.h>

#include "platform/utf16.h"
#endif

#include "test_support.h"

namespace tf::platform {
namespace {

TEST(FileModeText, TypeLettersThenNinePermissionCharacters) {
  // Letters come in a fixed order, not that of the flags in the expression: the char-device letter
  // c follows u and g in "Dugc". Without a type flag one '-' takes their place, so 0 gives ten
  // dashes. The last nine characters are the low nine bits: 0620 is 110 010 000, hence rw-, -w-
  // and ---.
  const std::pair<uint32_t, std::string_view> cases[] = {
      {0, "----------"},
      {0644, "-rw-r--r--"},
      {kModeNamedPipe | 0600, "prw-------"},
      {kModeDevice | kModeCharDevice | 0620, "Dcrw--w----"},
      {kModeDir | 0755, "drwxr-xr-x"},
      {kModeDir | kModeSticky | 0777, "dtrwxrwxrwx"},
      {kModeSocket | 0777, "Srwxrwxrwx"},
      {kModeSymlink | 0777, "Lrwxrwxrwx"},
      {kModeDevice | 0660, "Drw-rw----"},
      {kModeDevice | kModeCharDevice | kModeSetuid | kModeSetgid | 0001, "Dugc--------x"},
      {kModeDir | kModeAppend | kModeExclusive | kModeTemporary | kModeIrregular | 0,
       "dalT?---------"},
  };
  for (const auto& [mode, text] : cases) {
    // A failure prints the mode in octal, the base the table is written in.
    EXPECT_EQ(FileModeText(mode), text) << std::oct << mode;
  }
}

#ifdef _WIN32
// Puts `handle` in place of standard input for the lifetime of the object
// (nullptr: no standard input at all).
class StdinReplaced {
 public:
  // The initializer reads the old handle before the body overwrites it.
  explicit StdinReplaced(HANDLE handle) : saved_(::GetStdHandle(STD_INPUT_HANDLE)) {
    ::SetStdHandle(STD_INPUT_HANDLE, handle);
  }
  ~StdinReplaced() { ::SetStdHandle(STD_INPUT_HANDLE, saved_); }

 private:
  HANDLE saved_;
};

HANDLE OpenForReading(const std::string& path) {
  return ::CreateFileW(Utf16(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
}

// Windows has a read-only attribute where POSIX has permission bits: every
// file reads as readable and writable by all, or by none when read-only.
TEST(ExamineStdin, ReportsTypePermissionsAndSize) {
  testing::TempDir dir;
  testing::WriteFile(dir / "input", "12345");
  testing::WriteFile(dir / "read-only", "");
  // Set only after WriteFile is done, since a read-only file can't be opened for writing.
  ASSERT_TRUE(::SetFileAttributesW(Utf16(dir / "read-only").c_str(), FILE_ATTRIBUTE_READONLY));
  const std::pair<std::string, std::string> files[] = {{dir / "input", "-rw-rw-rw-"},
                                                       {dir / "read-only", "-r--r--r--"}};
  for (const auto& [path, text] : files) {
    const HANDLE file = OpenForReading(path);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    {
      // The inner scope ends before CloseHandle, so standard input never refers to a closed
      // handle.
      StdinReplaced replaced(file);
      const Result<StdinInfo> info = ExamineStdin();
      ASSERT_TRUE(info) << info.error().message;
      EXPECT_EQ(FileModeText(info->mode), text) << path;
      // 5 is the length of "12345"; the read-only file was written empty.
      EXPECT_EQ(info->size, path == files[0].first ? 5 : 0);
    }
    ::CloseHandle(file);
  }
  ::SetFileAttributesW(Utf16(dir / "read-only").c_str(), FILE_ATTRIBUTE_NORMAL);

  HANDLE read_end = nullptr, write_end = nullptr;
  ASSERT_TRUE(::CreatePipe(&read_end, &write_end, nullptr, 0));
  {
    StdinReplaced replaced(read_end);
    const Result<StdinInfo> info = ExamineStdin();
    ASSERT_TRUE(info);
    // Only the mode is compared here: nothing was written to the pipe, and its size is not part of
    // the test.
    EXPECT_EQ(FileModeText(info->mode), "prw-rw-rw-");
  }
  ::CloseHandle(read_end);
  ::CloseHandle(write_end);

  const HANDLE null_device = OpenForReading("NUL");
  ASSERT_NE(null_device, INVALID_HANDLE_VALUE);
  {
    StdinReplaced replaced(null_device);
    const Result<StdinInfo> info = ExamineStdin();
    ASSERT_TRUE(info);
    EXPECT_EQ(FileModeText(info->mode), "Dcrw-rw-rw-");
  }
  ::CloseHandle(null_device);
}

TEST(ExamineStdin, FailsWhenStandardInputIsClosed) {
  StdinReplaced closed(nullptr);
  const Result<StdinInfo> info = ExamineStdin();
  ASSERT_FALSE(info);
  EXPECT_NE(info.error().message.find("standard input"), std::string::npos);
}
#else
// Puts `fd` in place of standard input for the lifetime of the object (or
// closes standard input when fd is -1).
class StdinReplaced {
 public:
  // The duplicate keeps the original input open while descriptor 0 points elsewhere; it must be
  // taken before the body replaces or closes 0.
  explicit StdinReplaced(int fd) : saved_(::dup(0)) {
    if (fd >= 0) {
      ::dup2(fd, 0);
    } else {
      ::close(0);
    }
  }
  ~StdinReplaced() {
    ::dup2(saved_, 0);
    ::close(saved_);
  }

 private:
  int saved_;
};

TEST(ExamineStdin, ReportsTypePermissionsAndSize) {
  testing::TempDir dir;
  testing::WriteFile(dir / "input", "12345");
  ::chmod((dir / "input").c_str(), 0640);
  const int file = ::open((dir / "input").c_str(), O_RDONLY);
  ASSERT_GE(file, 0);
  {
    StdinReplaced replaced(file);
    const Result<StdinInfo> info = ExamineStdin();
    ASSERT_TRUE(info) << info.error().message;
    // chmod ignores the umask, so the mode is exactly 0640: rw-, r-- and ---.
    EXPECT_EQ(FileModeText(info->mode), "-rw-r-----");
    EXPECT_EQ(info->size, 5);
  }
  ::close(file);

  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  {
    StdinReplaced replaced(pipe_fds[0]);
    const Result<StdinInfo> info = ExamineStdin();
    ASSERT_TRUE(info);
    // A POSIX pipe carries owner permissions only, unlike the rw for all expected on Windows.
    EXPECT_EQ(FileModeText(info->mode), "prw-------");
  }
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);

  const int null_device = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(null_device, 0);
  {
    StdinReplaced replaced(null_device);
    const Result<StdinInfo> info = ExamineStdin();
    ASSERT_TRUE(info);
    EXPECT_EQ(FileModeText(info->mode), "Dcrw-rw-rw-");
  }
  ::close(null_device);
}

TEST(ExamineStdin, FailsWhenStandardInputIsClosed) {
  // open() hands out the lowest free number, so a descriptor opened while this object lives would
  // itself become standard input.
  StdinReplaced closed(-1);
  const Result<StdinInfo> info = ExamineStdin();
  ASSERT_FALSE(info);
  EXPECT_NE(info.error().message.find("standard input"), std::string::npos);
}

#endif

}  // namespace
}  // namespace tf::platform
