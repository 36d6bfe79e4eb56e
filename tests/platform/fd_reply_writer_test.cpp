#include "platform/fd_reply_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#endif

#include "test_support.h"

namespace tf::platform {
namespace {

std::string ReadAll(int fd) {
  std::string text;
  char buffer[65536];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

// A pipe takes far less than 4 MiB at once, so the writer must carry on
// after each partial write until the whole reply is through.
TEST(FdReplyWriter, WritesEveryByteInOrderAcrossPartialWrites) {
  int fds[2];
  ASSERT_TRUE(testing::MakePipe(fds));
  std::string big(4 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  std::string received;
  std::thread reader([&] { received = ReadAll(fds[0]); });
  {
    FdReplyWriter writer(fds[1]);
    writer.Write("ok\n");
    writer.Write(big);
    writer.Write("");
    writer.Write("[E]\nok\n");
  }
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  EXPECT_EQ(received, "ok\n" + big + "[E]\nok\n");
}

// No buffering: a reply is readable before the writer is gone or flushed.
TEST(FdReplyWriter, ReplyIsReadableAtOnce) {
  int fds[2];
  ASSERT_TRUE(testing::MakePipe(fds));
  FdReplyWriter writer(fds[1]);
  writer.Write("[%]1/3\n");
#ifdef _WIN32
  DWORD available = 0;
  ASSERT_TRUE(::PeekNamedPipe(reinterpret_cast<HANDLE>(::_get_osfhandle(fds[0])), nullptr, 0,
                              nullptr, &available, nullptr));
  ASSERT_EQ(available, 7u);  // so the read below can't block
#else
  ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
#endif
  char buffer[64];
  const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
  ASSERT_EQ(n, 7);
  EXPECT_EQ(std::string(buffer, 7), "[%]1/3\n");
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace tf::platform
