#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/exclusive_lock.h"
#include "platform/fs.h"

namespace tf::platform {
namespace {

// flock locks belong to the open file, so a second open in this same
// process is kept out too, and the lock goes with the last descriptor.
Status TakeWithoutWaiting(int fd, const std::string& path) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return {};
  const int err = errno;
  if (err == EWOULDBLOCK) return Fail(ErrorCode::kBusy, "lock " + path + ": held by another process");
  return Fail(OsError("lock", path, err));
}

}  // namespace

void ExclusiveLock::Release() {
  if (handle_ < 0) return;
  // Removed while still held: whoever opened this file meanwhile finds,
  // once it gets the lock, that the name leads elsewhere, and starts over.
  if (!file_.empty()) ::unlink(file_.c_str());
  ::close(static_cast<int>(handle_));
  handle_ = -1;
}

Result<ExclusiveLock> LockFile(const std::string& path) {
  // Each pass either takes the file at `path` or finds that its last
  // holder removed it in between, which is rare and brief.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return Fail(OsError("open", path, errno));
    if (Status taken = TakeWithoutWaiting(fd, path); !taken) {
      ::close(fd);
      return Fail(std::move(taken.error()));
    }
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      return ExclusiveLock(fd, path);
    }
    ::close(fd);
  }
  return Fail(ErrorCode::kBusy, "lock " + path + ": held by another process");
}

Result<ExclusiveLock> LockFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(OsError("open", folder, errno));
  if (Status taken = TakeWithoutWaiting(fd, folder); !taken) {
    ::close(fd);
    return Fail(std::move(taken.error()));
  }
  return ExclusiveLock(fd, "");
}

}  // namespace tf::platform
