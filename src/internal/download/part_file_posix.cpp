/*
 * Writes a download's body to an exclusively created temporary file through a POSIX descriptor,
 * then closes it and renames it over the destination. Create opens the file, Write appends and
 * Commit finishes; without a successful Commit the file goes through Discard, in the destructor at
 * the latest. Discard goes by two fields: handle_ is -1 once nothing is left to close, and done_
 * is true once nothing is left to unlink.
 */
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "internal/download/part_file.h"
#include "platform/fs.h"

namespace tf {
namespace {

std::atomic<uint64_t> g_sequence{0};

// With umask 022 this is 0666 & ~022 = 0644. It is worked out once, so a later umask change goes
// unseen here.
mode_t NewFileMode() {
  static const mode_t mode = 0666 & ~static_cast<mode_t>(platform::CurrentUmask());
  return mode;
}

}  // namespace

Result<PartFile> PartFile::Create(const std::string& destination) {
  const std::string prefix = destination + ".part-" + std::to_string(::getpid()) + "-";
  for (int attempt = 0;; ++attempt) {
    std::string temp = prefix + std::to_string(g_sequence.fetch_add(1));
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return PartFile(destination, std::move(temp), fd);
    // Only a name already taken earns another try, under the next sequence number; attempt 100,
    // the 101st, is the last.
    if (errno != EEXIST || attempt == 100) return Fail(platform::OsError("open", destination, errno));
  }
}

PartFile::PartFile(std::string destination, std::string temp_path, intptr_t handle)
    : destination_(std::move(destination)), temp_path_(std::move(temp_path)), handle_(handle) {}

PartFile::PartFile(PartFile&& other) noexcept
    : destination_(std::move(other.destination_)),
      temp_path_(std::move(other.temp_path_)),
      handle_(other.handle_),
      done_(other.done_) {
  // The moved-from object's destructor must neither close the descriptor nor unlink the file.
  other.handle_ = -1;
  other.done_ = true;
}

PartFile::~PartFile() { Discard(); }

Status PartFile::Write(const uint8_t* data, size_t size) {
  const int fd = static_cast<int>(handle_);
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(platform::OsError("write", destination_, errno));
    }
    // A short write is normal: if 60 of 100 bytes went out, the next round sends the other 40.
    data += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

Status PartFile::Commit(std::optional<uint32_t> mode) {
  const int fd = static_cast<int>(handle_);
  if (mode && (*mode & 07777) != NewFileMode() && ::fchmod(fd, *mode & 07777) != 0) {
    Error error = platform::OsError("chmod", destination_, errno);
    Discard();
    return Fail(std::move(error));
  }
  // Cleared before the close, so that Discard on the error path can't close the same number twice.
  handle_ = -1;
  if (::close(fd) != 0) {
    Error error = platform::OsError("close", destination_, errno);
    Discard();
    return Fail(std::move(error));
  }
  if (::rename(temp_path_.c_str(), destination_.c_str()) != 0) {
    // The error is built before Discard, whose own calls may overwrite errno.
    Error error = platform::OsError("rename", destination_, errno);
    Discard();
    return Fail(std::move(error));
  }
  done_ = true;
  return {};
}

void PartFile::Discard() {
  if (handle_ >= 0) {
    ::close(static_cast<int>(handle_));
    handle_ = -1;
  }
  if (!done_) {
    ::unlink(temp_path_.c_str());
    done_ = true;
  }
}

Status CheckWritable(const std::string& path) {
  // The effective IDs decide, as they would for an open for writing; an
  // immutable file fails here even for root.
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT) {
    return Fail(platform::OsError("open", path, errno));
  }
  return {};
}

}  // namespace tf
