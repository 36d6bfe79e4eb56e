#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs.h"
#include "platform/random_access_file.h"

namespace tf::platform {

Result<RandomAccessFile> RandomAccessFile::Open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(OsError("open", path, errno));
  return RandomAccessFile(path, fd);
}

RandomAccessFile::~RandomAccessFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

Status RandomAccessFile::ReadAt(int64_t offset, std::span<std::byte> out) const {
  while (!out.empty()) {
    const ssize_t got = ::pread(static_cast<int>(handle_), out.data(), out.size(), offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Fail(OsError("read", path_, errno));
    if (got == 0) return Fail(ErrorCode::kIo, "read " + path_ + ": file ended early");
    out = out.subspan(static_cast<size_t>(got));
    offset += got;
  }
  return {};
}

}  // namespace tf::platform
