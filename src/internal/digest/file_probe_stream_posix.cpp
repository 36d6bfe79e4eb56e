#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal/digest/file_probe_stream.h"
#include "internal/digest/file_probe_uring.h"
#include "platform/fs.h"

namespace tf::detail {

Status StreamFile(const ProbeTarget& file, std::span<std::byte> buffer,
                  const std::function<void(const std::byte*, size_t)>& consume, int64_t* size) {
  if (auto done = StreamFileThroughRing(file, buffer, consume, size)) return std::move(*done);
  auto opened = OpenProbed(file);
  if (!opened) return Fail(std::move(opened.error()));
  int64_t total = 0;
  auto read = ReadToEnd(static_cast<int>(*opened), file.path, buffer, consume, &total);
  ::close(static_cast<int>(*opened));
  if (!read) return read;
  if (size != nullptr) *size = total;
  return {};
}

Status ReadToEnd(int fd, const std::string& path, std::span<std::byte> buffer,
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
    // A short read that leaves us at the file's size is its end: asking
    // once more would only hear so again, and most files are a single
    // short piece. Files whose size says nothing (/proc) read on.
    struct stat st;
    if (static_cast<size_t>(n) < buffer.size() && ::fstat(fd, &st) == 0 && st.st_size == *total) {
      break;
    }
    // Only a file larger than one piece gains from a bigger read-ahead; a
    // small file would just pay for the extra call.
    if (!advised && static_cast<size_t>(n) == buffer.size()) {
      ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
      advised = true;
    }
  }
  return {};
}

}  // namespace tf::detail
