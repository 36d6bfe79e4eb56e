#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "internal/digest/file_probe_stream.h"
#include "platform/file_stamp.h"
#include "platform/fs.h"

namespace tf::detail {
namespace {

// Reads the open file `fd` to its end, handing each piece to `consume`
// and counting the bytes in `*total`. `expected` is the size the open
// found: a short read that reaches it is the end, so a small file costs
// an open, one read and a close (its status came with the open). A file
// whose size changed meanwhile, or says nothing (/proc), reads on until a
// read hears the end.
Status ReadToEnd(int fd, const std::string& path, int64_t expected, std::span<std::byte> buffer,
                 const std::function<void(const std::byte*, size_t)>& consume, int64_t* total) {
  bool advised = false;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(platform::OsError("read", path, errno));
    }
    if (n == 0) break;
    consume(buffer.data(), static_cast<size_t>(n));
    *total += n;
    if (static_cast<size_t>(n) < buffer.size() && *total == expected) break;
    // Only a file larger than one piece gains from a bigger read-ahead; a
    // small file would just pay for the extra call.
    if (!advised && static_cast<size_t>(n) == buffer.size()) {
      ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
      advised = true;
    }
  }
  return {};
}

}  // namespace

// Plain system calls, measured against io_uring: a ring has to hand the
// status call that proves a file regular to a kernel worker thread, so
// every small file cost two thread switches there, more than the three
// calls saved.
Status StreamFile(const ProbeTarget& file, std::span<std::byte> buffer,
                  const std::function<void(const std::byte*, size_t)>& consume, int64_t* size) {
  int64_t expected = -1;
  TF_TRY_ASSIGN(const int fd, OpenProbed(file, &expected));
  if (file.stamp != nullptr) {
    auto stamp = platform::StampOfOpenFile(fd, file.path);
    if (!stamp) {
      ::close(fd);
      return Fail(std::move(stamp.error()));
    }
    *file.stamp = *stamp;
  }
  int64_t total = 0;
  auto read = ReadToEnd(fd, file.path, expected, buffer, consume, &total);
  ::close(fd);
  if (!read) return read;
  if (size != nullptr) *size = total;
  return {};
}

}  // namespace tf::detail
