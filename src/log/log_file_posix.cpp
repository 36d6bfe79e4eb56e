/*
 * Owns a POSIX file descriptor, with -1 meaning no file is open. Opening stores the descriptor in
 * a LogFile, moves pass it on and leave -1 behind, and closing resets it, so a descriptor isn't
 * closed twice.
 */
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "log/log_file.h"
#include "platform/fs.h"

namespace tf::log {

LogFile::LogFile(LogFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

LogFile& LogFile::operator=(LogFile&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

Result<LogFile> LogFile::OpenAppend(const std::string& path) {
  // O_APPEND puts every write at the current end of the file, after the records already there.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return Fail(platform::OsError("open", path, errno));
  LogFile file;
  file.handle_ = fd;
  file.path_ = path;
  return file;
}

Result<LogFile> LogFile::CreateTruncate(const std::string& path, uint32_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                        static_cast<mode_t>(mode));
  if (fd < 0) return Fail(platform::OsError("open", path, errno));
  LogFile file;
  file.handle_ = fd;
  file.path_ = path;
  return file;
}

bool LogFile::is_open() const { return handle_ != -1; }

Status LogFile::Write(std::string_view bytes, int64_t& size) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
    if (n < 0) {
      // A signal came before anything was written, so the same bytes are tried again.
      if (errno == EINTR) continue;
      return Fail(platform::OsError("write", path_, errno));
    }
    // One call may take only part: if 60 of 100 bytes go out, size grows by 60 and the last 40 go
    // round again.
    size += n;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

void LogFile::Close() {
  if (handle_ != -1) ::close(static_cast<int>(std::exchange(handle_, -1)));
}

}  // namespace tf::log
