#include <windows.h>

#include <utility>

#include "log/log_file.h"
#include "platform/utf16.h"

namespace tf::log {
namespace {

Error WinError(std::string_view op, const std::string& path) {
  return Error{ErrorCode::kIo,
               std::string(op) + " " + path + ": error " + std::to_string(::GetLastError()),
               static_cast<int>(::GetLastError())};
}

}  // namespace

// Permission bits don't exist here; `mode` has nothing to set.
Result<intptr_t> LogFile::OpenHandle(const std::string& path, OpenMode how, uint32_t) {
  const bool append = how == OpenMode::kAppendExisting;
  const HANDLE handle = ::CreateFileW(
      platform::OsPath(path).c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      append ? OPEN_EXISTING : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return Fail(WinError("open", path));
  return reinterpret_cast<intptr_t>(handle);
}

Result<size_t> LogFile::WriteSome(std::string_view bytes) {
  DWORD written = 0;
  if (!::WriteFile(reinterpret_cast<HANDLE>(handle_), bytes.data(),
                   static_cast<DWORD>(bytes.size()), &written, nullptr)) {
    return Fail(WinError("write", path_));
  }
  return static_cast<size_t>(written);
}

void LogFile::Close() {
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(std::exchange(handle_, -1)));
}

}  // namespace tf::log
