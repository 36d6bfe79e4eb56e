#include "platform/stdin_info.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test_support.h"

namespace tf::platform {
namespace {

TEST(FileModeText, TypeLettersThenNinePermissionCharacters) {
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
    EXPECT_EQ(FileModeText(mode), text) << std::oct << mode;
  }
}

// Puts `fd` in place of standard input for the lifetime of the object (or
// closes standard input when fd is -1).
class StdinReplaced {
 public:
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
  StdinReplaced closed(-1);
  const Result<StdinInfo> info = ExamineStdin();
  ASSERT_FALSE(info);
  EXPECT_NE(info.error().message.find("standard input"), std::string::npos);
}

}  // namespace
}  // namespace tf::platform
