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

// What a name beside the target ends in, for the moment between giving the
// unnamed file a name and renaming it over the target.
std::string TempSuffix() {
  return ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(g_sequence.fetch_add(1));
}

// Tells the writer's record the name about to be made.
Status Announce(const AtomicWriteOptions& options, const std::string& temp_path) {
  if (!options.before_naming) return {};
  return options.before_naming(temp_path);
}

// Opens an unnamed file in the directory `dir_name` (relative to `dir`);
// -1 when the file system or kernel can't (the caller then falls back to a
// named file).
int OpenUnnamed(int dir, const std::string& dir_name) {
#ifdef O_TMPFILE
  // Naming the file later goes through /proc/self/fd; without /proc (some
  // containers and chroots) the named fallback must be taken, and the
  // check's own error must not read as the target's.
  static const bool proc_available = ::access("/proc/self/fd", X_OK) == 0;
  if (!proc_available) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return ::openat(dir, dir_name.empty() ? "." : dir_name.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC,
                  0600);
#else
  (void)dir;
  (void)dir_name;
  errno = EOPNOTSUPP;
  return -1;
#endif
}

// A new named temporary file `name` + ".tmp-..." in `dir`; its name in
// `*temp`. `target` is the full path `name` stands for.
Result<int> OpenNamedTemp(int dir, const std::string& name, const std::string& target,
                          const AtomicWriteOptions& options, std::string* temp) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string suffix = TempSuffix();
    TF_TRY(Announce(options, target + suffix));
    *temp = name + suffix;
    const int fd = ::openat(dir, temp->c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC,
                            0600);
    if (fd >= 0) return fd;
    if (errno != EEXIST) break;
  }
  return Fail(OsError("open", target, errno));
}

// Both routes to a writer: the temporary file goes into the directory
// `dir_name` relative to `dir`, and is named after `name` (relative to
// `dir`) when it can't stay unnamed.
Result<int> OpenTemp(int dir, const std::string& dir_name, const std::string& name,
                     const std::string& target, const AtomicWriteOptions& options,
                     std::string* temp) {
  if (options.named) return OpenNamedTemp(dir, name, target, options, temp);
  const int unnamed = OpenUnnamed(dir, dir_name);
  if (unnamed >= 0) return unnamed;
  const int unnamed_errno = errno;
  if (unnamed_errno == ENOENT || unnamed_errno == ENOTDIR || unnamed_errno == EACCES) {
    return Fail(OsError("open", target, unnamed_errno));
  }
  return OpenNamedTemp(dir, name, target, options, temp);
}

}  // namespace

Result<AtomicFileWriter> AtomicFileWriter::Create(const std::string& target,
                                                  AtomicWriteOptions options) {
  std::string temp;
  TF_TRY_ASSIGN(const int fd,
                OpenTemp(AT_FDCWD, ParentDirectory(target), target, target, options, &temp));
  return AtomicFileWriter(target, std::move(temp), fd, options);
}

Result<AtomicFileWriter> AtomicFileWriter::Create(const BeneathEntry& target,
                                                  AtomicWriteOptions options) {
  std::string temp;
  TF_TRY_ASSIGN(const int fd, OpenTemp(static_cast<int>(target.dir()), ".", target.name(),
                                       target.path(), options, &temp));
  return AtomicFileWriter(target.path(), std::move(temp), fd, options, target);
}

Result<AtomicFileWriter> AtomicFileWriter::Continue(const BeneathEntry& target,
                                                    const std::string& temp_path,
                                                    AtomicWriteOptions options) {
  if (!temp_path.starts_with(target.path()) || temp_path.size() == target.path().size() ||
      temp_path.find('/', target.path().size()) != std::string::npos) {
    return Fail(ErrorCode::kRefused, "not a temporary file of " + target.path() + ": " + temp_path);
  }
  std::string temp = target.name() + temp_path.substr(target.path().size());
  const int fd = ::openat(static_cast<int>(target.dir()), temp.c_str(),
                          O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Fail(OsError("open", temp_path, errno));
  return AtomicFileWriter(target.path(), std::move(temp), fd, options, target);
}

std::string AtomicFileWriter::full_temp_path() const {
  if (temp_path_.empty() || !entry_) return temp_path_;
  return target_ + temp_path_.substr(entry_->name().size());
}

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
  // Names below are relative to the entry's directory, or paths.
  const int dir = entry_ ? static_cast<int>(entry_->dir()) : AT_FDCWD;
  const std::string& name = entry_ ? entry_->name() : target_;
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
  } else if (::fstatat(dir, name.c_str(), &st, 0) == 0) {
    mode = st.st_mode & 07777;
  } else {
    mode = 0666 & ~static_cast<mode_t>(CurrentUmask());
  }
  if (::fchmod(fd, mode) != 0) return fail(OsError("chmod", target_, errno));
  if (options_.durable && ::fsync(fd) != 0) return fail(OsError("sync", target_, errno));
  if (temp_path_.empty()) {
    const std::string suffix = TempSuffix();
    if (auto told = Announce(options_, target_ + suffix); !told) return fail(std::move(told.error()));
    const std::string visible = name + suffix;
    const std::string fd_path = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, fd_path.c_str(), dir, visible.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      return fail(OsError("link", target_, errno));
    }
    temp_path_ = visible;
  }
  ::close(fd);
  handle_ = -1;
  if (::renameat(dir, temp_path_.c_str(), dir, name.c_str()) != 0) {
    return fail(OsError("rename " + temp_path_, target_, errno));
  }
  done_ = true;
  if (options_.durable) {
    // Make the rename itself durable.
    const std::string parent = entry_ ? "." : ParentDirectory(target_);
    const int dir_fd = ::openat(dir, parent.empty() ? "." : parent.c_str(),
                                O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
    if (!temp_path_.empty()) {
      ::unlinkat(entry_ ? static_cast<int>(entry_->dir()) : AT_FDCWD, temp_path_.c_str(), 0);
    }
    done_ = true;
  }
}

}  // namespace tf::platform
