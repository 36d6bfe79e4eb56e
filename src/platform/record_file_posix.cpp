#include "platform/record_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/fs.h"

namespace tf::platform {

Result<AppendFile> AppendFile::Open(const std::string& path, uint64_t keep_bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return Fail(OsError("open", path, errno));
  struct stat st;
  if (::fstat(fd, &st) != 0 ||
      (static_cast<uint64_t>(st.st_size) > keep_bytes &&
       ::ftruncate(fd, static_cast<off_t>(keep_bytes)) != 0)) {
    const int err = errno;
    ::close(fd);
    return Fail(OsError("truncate", path, err));
  }
  return AppendFile(path, fd);
}

void AppendFile::Close() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

Status AppendFile::Append(std::string_view bytes) {
  if (handle_ < 0) return Fail(ErrorCode::kIo, "write " + path_ + ": closed");
  while (!bytes.empty()) {
    const ssize_t n = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(OsError("write", path_, errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Status MakeDurable(const std::vector<std::string>& paths) {
  // One flush of each file system involved covers every rename, removal
  // and file body on it, however many: far cheaper than a sync per file.
  std::vector<dev_t> done;
  for (const std::string& path : paths) {
    const std::string parent = ParentDirectory(path);
    const std::string dir = parent.empty() ? std::string(".") : parent;
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0) return Fail(OsError("stat", dir, errno));
    if (std::ranges::find(done, st.st_dev) != done.end()) continue;
    done.push_back(st.st_dev);
#ifdef __linux__
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Fail(OsError("open", dir, errno));
    const int synced = ::syncfs(fd);
    const int err = errno;
    ::close(fd);
    if (synced != 0) return Fail(OsError("sync", dir, err));
#else
    ::sync();
#endif
  }
  return {};
}

void SyncDirectory(const std::string& directory) {
  const int fd = ::open(directory.empty() ? "." : directory.c_str(),
                        O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace tf::platform
