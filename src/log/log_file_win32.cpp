/*
 * Keeps a Windows file handle as an integer, with -1 meaning no file is open. Both ways of opening
 * go through one helper and differ in access and disposition. The handle then belongs to a
 * LogFile, which releases it when closed, reassigned or destroyed.
 */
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

Result<intptr_t> Open(const std::string& path, DWORD access, DWORD disposition) {
  // Sharing for delete lets the log be renamed or removed while it is open; sharing for read lets
  // others read it meanwhile.
  const HANDLE handle =
      ::CreateFileW(platform::OsPath(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  // INVALID_HANDLE_VALUE is -1 as an integer, so a handle that passes this test can't be mistaken
  // for a closed file.
  if (handle == INVALID_HANDLE_VALUE) return Fail(WinError("open", path));
  return reinterpret_cast<intptr_t>(handle);
}

}  // namespace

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
  // Append access without general write access makes writes land at the end of the file;
  // OPEN_EXISTING fails when there is none.
  auto handle = Open(path, FILE_APPEND_DATA, OPEN_EXISTING);
  if (!handle) return Fail(handle.error());
  LogFile file;
  file.handle_ = *handle;
  file.path_ = path;
  return file;
}

Result<LogFile> LogFile::CreateTruncate(const std::string& path, uint32_t) {
  auto handle = Open(path, GENERIC_WRITE, CREATE_ALWAYS);
  if (!handle) return Fail(handle.error());
  LogFile file;
  file.handle_ = *handle;
  file.path_ = path;
  return file;
}

bool LogFile::is_open() const { return handle_ != -1; }

Status LogFile::Write(std::string_view bytes, int64_t& size) {
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!::WriteFile(reinterpret_cast<HANDLE>(handle_), bytes.data(),
                     static_cast<DWORD>(bytes.size()), &written, nullptr)) {
      return Fail(WinError("write", path_));
    }
    size += written;
    bytes.remove_prefix(written);
  }
  return {};
}

void LogFile::Close() {
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(std::exchange(handle_, -1)));
}

}  // namespace tf::log
