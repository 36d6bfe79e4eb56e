#include "platform/atomic_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs.h"

namespace tf::platform {

Result<AtomicFileWriter> AtomicFileWriter::Create(const std::string& target) {
  std::string pattern = target + ".tmp-XXXXXX";
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return Fail(OsError("open", target, errno));
  return AtomicFileWriter(target, std::move(pattern), fd);
}

AtomicFileWriter::AtomicFileWriter(std::string target, std::string temp_path,
                                   intptr_t handle)
    : target_(std::move(target)), temp_path_(std::move(temp_path)), handle_(handle) {}

AtomicFileWriter::AtomicFileWriter(AtomicFileWriter&& other) noexcept
    : target_(std::move(other.target_)),
      temp_path_(std::move(other.temp_path_)),
      handle_(other.handle_),
      done_(other.done_) {
  other.handle_ = -1;
  other.done_ = true;
}

AtomicFileWriter::~AtomicFileWriter() { Abandon(); }

Status AtomicFileWriter::Write(std::string_view bytes) {
  const int fd = static_cast<int>(handle_);
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(OsError("write", target_, errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Status AtomicFileWriter::Commit() {
  const int fd = static_cast<int>(handle_);
  // mkostemp creates 0600; give the file what a plain create or the
  // replaced file would have had.
  mode_t mode = 0666 & ~static_cast<mode_t>(CurrentUmask());
  struct stat st;
  if (::stat(target_.c_str(), &st) == 0) mode = st.st_mode & 07777;
  if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) {
    Error error = OsError("sync", target_, errno);
    Abandon();
    return Fail(std::move(error));
  }
  ::close(fd);
  handle_ = -1;
  if (::rename(temp_path_.c_str(), target_.c_str()) != 0) {
    Error error = OsError("rename " + temp_path_, target_, errno);
    Abandon();
    return Fail(std::move(error));
  }
  done_ = true;
  // Make the rename itself durable.
  const std::string dir = ParentDirectory(target_);
  const int dir_fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return {};
}

void AtomicFileWriter::Abandon() {
  if (handle_ >= 0) {
    ::close(static_cast<int>(handle_));
    handle_ = -1;
  }
  if (!done_) {
    ::unlink(temp_path_.c_str());
    done_ = true;
  }
}

}  // namespace tf::platform
