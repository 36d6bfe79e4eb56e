// The file system services that read the same on every platform, built on
// what the _posix and _win32 twins give (fs_os.h).
#include "platform/fs.h"

#include "platform/fs_os.h"

namespace tf::platform {

Error OsError(std::string_view op, std::string_view path, int err) {
  std::string message(op);
  message += ' ';
  message += path;
  message += ": ";
  message += OsErrorText(err);
  return Error{OsErrorCode(err), std::move(message), err};
}

Result<std::string> ReadSmallFile(const std::string& path, size_t max_bytes) {
  // One byte more than allowed tells a file that is too big.
  std::string content(max_bytes + 1, '\0');
  TF_TRY_ASSIGN(const size_t size, ReadFilePrefix(path, content.data(), content.size()));
  if (size > max_bytes) {
    return Fail(ErrorCode::kCorrupt,
                "read " + path + ": larger than " + std::to_string(max_bytes) + " bytes");
  }
  content.resize(size);
  return content;
}

}  // namespace tf::platform
