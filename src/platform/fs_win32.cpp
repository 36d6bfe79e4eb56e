#include "platform/fs.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace tf::platform {
namespace {

// Paths are UTF-8 in the program and UTF-16 at the Win32 boundary.
std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

std::string Narrow(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), n, nullptr, nullptr);
  return text;
}

std::string WinMessage(DWORD err) {
  wchar_t* buffer = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, err, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = buffer ? Narrow(buffer) : "error " + std::to_string(err);
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) text.pop_back();
  return text;
}

Result<FileStatus> StatImpl(const std::string& path, bool follow) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data)) {
    return Fail(OsError("stat", path, static_cast<int>(GetLastError())));
  }
  FileStatus status;
  if (!follow && (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    status.type = FileType::kSymlink;
  } else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    status.type = FileType::kDirectory;
  } else {
    status.type = FileType::kRegular;
  }
  status.size = (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  status.mode = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  return status;
}

}  // namespace

Error OsError(std::string_view op, std::string_view path, int err) {
  const DWORD code_value = static_cast<DWORD>(err);
  ErrorCode code = ErrorCode::kIo;
  if (code_value == ERROR_FILE_NOT_FOUND || code_value == ERROR_PATH_NOT_FOUND) code = ErrorCode::kNotFound;
  if (code_value == ERROR_ACCESS_DENIED || code_value == ERROR_SHARING_VIOLATION) code = ErrorCode::kAccessDenied;
  std::string message(op);
  message += ' ';
  message += path;
  message += ": ";
  message += WinMessage(code_value);
  return Error{code, std::move(message), err};
}

Result<FileStatus> Stat(const std::string& path) { return StatImpl(path, true); }
Result<FileStatus> LinkStat(const std::string& path) { return StatImpl(path, false); }

namespace {

// The volume and file index of an existing file, which identify it
// whatever name it is reached by.
bool FileIdentity(const std::string& path, BY_HANDLE_FILE_INFORMATION* info) {
  HANDLE handle = CreateFileW(Wide(path).c_str(), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool ok = GetFileInformationByHandle(handle, info) != 0;
  CloseHandle(handle);
  return ok;
}

}  // namespace

bool SameFile(const std::string& a, const std::string& b) {
  BY_HANDLE_FILE_INFORMATION ia;
  BY_HANDLE_FILE_INFORMATION ib;
  return FileIdentity(a, &ia) && FileIdentity(b, &ib) &&
         ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

Status Rename(const std::string& from, const std::string& to) {
  if (!MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return Fail(OsError("rename " + from, to, static_cast<int>(GetLastError())));
  }
  return {};
}

Status Remove(const std::string& path) {
  const std::wstring wide = Wide(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    if (RemoveDirectoryW(wide.c_str())) return {};
    return Fail(OsError("remove", path, static_cast<int>(GetLastError())));
  }
  if (DeleteFileW(wide.c_str())) return {};
  DWORD err = GetLastError();
  if (err == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_READONLY)) {
    // A read-only file is removed too: clear the attribute first.
    SetFileAttributesW(wide.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    if (DeleteFileW(wide.c_str())) return {};
    err = GetLastError();
  }
  return Fail(OsError("remove", path, static_cast<int>(err)));
}

Status CreateDirectories(const std::string& path, uint32_t) {
  if (path.empty()) return {};
  const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return {};
    return Fail(OsError("mkdir", path, ERROR_DIRECTORY));
  }
  const std::string parent = ParentDirectory(path);
  if (!parent.empty() && parent != path && !(parent.size() == 2 && parent[1] == ':')) {
    TF_TRY(CreateDirectories(parent, 0));
  }
  if (!CreateDirectoryW(Wide(path).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    return Fail(OsError("mkdir", path, static_cast<int>(GetLastError())));
  }
  return {};
}

std::string ParentDirectory(const std::string& path) {
  size_t end = path.size();
  while (end > 1 && (path[end - 1] == '\\' || path[end - 1] == '/')) --end;
  const size_t sep = path.find_last_of("\\/", end - 1);
  if (sep == std::string::npos) return "";
  if (sep == 0 || (sep == 2 && path[1] == ':')) return path.substr(0, sep + 1);
  return path.substr(0, sep);
}

Result<std::string> ExecutablePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return Fail(OsError("GetModuleFileName", "", static_cast<int>(GetLastError())));
    if (n < buffer.size()) {
      buffer.resize(n);
      return Narrow(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

uint32_t CurrentUmask() { return 0; }

}  // namespace tf::platform
