#include "platform/atomic_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "platform/fs.h"

namespace tf::platform {
namespace {

std::atomic<uint64_t> g_sequence{0};

// A name beside the target for the moment between giving the unnamed file
// a name and renaming it over the target.
std::string VisibleTempName(const std::string& target) {
  return target + ".tmp-" + std::to_string(::getpid()) + "-" +
         std::to_string(g_sequence.fetch_add(1));
}

#ifdef O_TMPFILE
// Opens an unnamed file in the target's directory; -1 when the file system
// or kernel can't (the caller then falls back to a named file).
int OpenUnnamed(const std::string& target) {
  // Naming the file later goes through /proc/self/fd; without /proc (some
  // containers and chroots) the named fallback must be taken, and the
  // check's own error must not read as the target's.
  static const bool proc_available = ::access("/proc/self/fd", X_OK) == 0;
  if (!proc_available) {
    errno = EOPNOTSUPP;
    return -1;
  }
  const std::string dir = ParentDirectory(target);
  return ::open(dir.empty() ? "." : dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
}
#else
int OpenUnnamed(const std::string&) { return -1; }
#endif

}  // namespace

Result<AtomicFileWriter> AtomicFileWriter::Create(const std::string& target,
                                                  AtomicWriteOptions options) {
  const int unnamed = OpenUnnamed(target);
  if (unnamed >= 0) return AtomicFileWriter(target, "", unnamed, options);
  const int unnamed_errno = errno;
  if (unnamed_errno == ENOENT || unnamed_errno == ENOTDIR || unnamed_errno == EACCES) {
    return Fail(OsError("open", target, unnamed_errno));
  }
  std::string pattern = target + ".tmp-XXXXXX";
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return Fail(OsError("open", target, errno));
  return AtomicFileWriter(target, std::move(pattern), fd, options);
}

AtomicFileWriter::AtomicFileWriter(std::string target, std::string temp_path,
                                   intptr_t handle, AtomicWriteOptions options)
    : target_(std::move(target)),
      temp_path_(std::move(temp_path)),
      handle_(handle),
      options_(options) {}

AtomicFileWriter::AtomicFileWriter(AtomicFileWriter&& other) noexcept
    : target_(std::move(other.target_)),
      temp_path_(std::move(other.temp_path_)),
      handle_(other.handle_),
      options_(other.options_),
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
  auto fail = [&](Error error) {
    Abandon();
    return Fail(std::move(error));
  };
  // Temporary files start at 0600; give the result what a plain create,
  // the replaced file or the caller asks for.
  mode_t mode = 0;
  struct stat st;
  if (options_.mode) {
    mode = static_cast<mode_t>(*options_.mode & 07777);
  } else if (::stat(target_.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
  } else {
    mode = 0666 & ~static_cast<mode_t>(CurrentUmask());
  }
  if (::fchmod(fd, mode) != 0) return fail(OsError("chmod", target_, errno));
  if (options_.durable && ::fsync(fd) != 0) return fail(OsError("sync", target_, errno));
  if (temp_path_.empty()) {
    const std::string name = VisibleTempName(target_);
    const std::string fd_path = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, fd_path.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      return fail(OsError("link", target_, errno));
    }
    temp_path_ = name;
  }
  ::close(fd);
  handle_ = -1;
  if (::rename(temp_path_.c_str(), target_.c_str()) != 0) {
    return fail(OsError("rename " + temp_path_, target_, errno));
  }
  done_ = true;
  if (options_.durable) {
    // Make the rename itself durable.
    const std::string dir = ParentDirectory(target_);
    const int dir_fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
      ::fsync(dir_fd);
      ::close(dir_fd);
    }
  }
  return {};
}

void AtomicFileWriter::Abandon() {
  if (handle_ >= 0) {
    ::close(static_cast<int>(handle_));  // an unnamed file vanishes here
    handle_ = -1;
  }
  if (!done_) {
    if (!temp_path_.empty()) ::unlink(temp_path_.c_str());
    done_ = true;
  }
}

}  // namespace tf::platform
