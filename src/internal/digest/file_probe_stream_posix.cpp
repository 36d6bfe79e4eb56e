#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal/digest/file_probe_stream.h"
#include "internal/digest/file_probe_uring.h"
#include "platform/fs.h"

namespace tf::detail {
namespace {

// The folder handle when the target has one, and the name to open with it.
int BaseOf(const ProbeTarget& file, const char** name) {
  if (file.folder != nullptr && file.folder->handle() >= 0 && file.relative != nullptr) {
    *name = file.relative;
    return static_cast<int>(file.folder->handle());
  }
  *name = file.path.c_str();
  return AT_FDCWD;
}

}  // namespace

intptr_t OpenProbeFolder(const std::string& folder) {
  return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

void CloseProbeFolder(intptr_t handle) { ::close(static_cast<int>(handle)); }

Status StreamFile(const ProbeTarget& file, std::span<std::byte> buffer,
                  const std::function<void(const std::byte*, size_t)>& consume, int64_t* size) {
  const char* name = nullptr;
  const int base = BaseOf(file, &name);
  if (auto done = StreamFileThroughRing(base, name, file.path, buffer, consume, size)) {
    return std::move(*done);
  }
  const int fd = ::openat(base, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(platform::OsError("open", file.path, errno));
  bool advised = false;
  int64_t total = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return Fail(platform::OsError("read", file.path, err));
    }
    if (n == 0) break;
    consume(buffer.data(), static_cast<size_t>(n));
    total += n;
    // A short read that leaves us at the file's size is its end: asking
    // once more would only hear so again, and most files are a single
    // short piece. Files whose size says nothing (pipes, /proc) read on.
    struct stat st;
    if (static_cast<size_t>(n) < buffer.size() && ::fstat(fd, &st) == 0 &&
        S_ISREG(st.st_mode) && st.st_size == total) {
      break;
    }
    // Only a file larger than one piece gains from a bigger read-ahead; a
    // small file would just pay for the extra call.
    if (!advised && static_cast<size_t>(n) == buffer.size()) {
      ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
      advised = true;
    }
  }
  ::close(fd);
  if (size != nullptr) *size = total;
  return {};
}

}  // namespace tf::detail
