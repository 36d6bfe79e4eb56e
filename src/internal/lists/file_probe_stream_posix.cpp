#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "internal/lists/file_probe_stream.h"
#include "platform/fs.h"

namespace tf::detail {

Status StreamFile(const std::string& path, std::span<std::byte> buffer,
                  const std::function<void(const std::byte*, size_t)>& consume) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(platform::OsError("open", path, errno));
  bool advised = false;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return Fail(platform::OsError("read", path, err));
    }
    if (n == 0) break;
    consume(buffer.data(), static_cast<size_t>(n));
    // Only a file larger than one piece gains from a bigger read-ahead; a
    // small file would just pay for the extra call.
    if (!advised && static_cast<size_t>(n) == buffer.size()) {
      ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
      advised = true;
    }
  }
  ::close(fd);
  return {};
}

}  // namespace tf::detail
