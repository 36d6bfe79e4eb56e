#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "log/log_file.h"
#include "platform/fs.h"

namespace tf::log {

Result<intptr_t> LogFile::OpenHandle(const std::string& path, OpenMode how, uint32_t mode) {
  const int flags = how == OpenMode::kAppendExisting ? O_WRONLY | O_APPEND | O_CLOEXEC
                                                     : O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
  const int fd = ::open(path.c_str(), flags, static_cast<mode_t>(mode));
  if (fd < 0) return Fail(platform::OsError("open", path, errno));
  return fd;
}

Result<size_t> LogFile::WriteSome(std::string_view bytes) {
  const ssize_t n = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
  if (n >= 0) return static_cast<size_t>(n);
  if (errno == EINTR) return 0;
  return Fail(platform::OsError("write", path_, errno));
}

void LogFile::Close() {
  if (handle_ != -1) ::close(static_cast<int>(std::exchange(handle_, -1)));
}

}  // namespace tf::log
