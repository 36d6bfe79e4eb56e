/*
 * Carries out the file system services through the wide-character Windows calls, with each path
 * passed through OsPath first. Failures are described by GetLastError, which a later call can
 * overwrite, so it is read before a handle is closed. Stat follows links and LinkStat does not,
 * yet both build their result in StatusFrom, which leaves the type to FileTypeFromAttributes.
 * Permission bits are only derived from the read-only attribute, a mode passed in is ignored, and
 * the umask is 0.
 */
#include "platform/fs.h"
#include "platform/fs_testing.h"
#include "platform/stdio_file.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/fs_os.h"
#include "platform/fs_win32.h"
#include "platform/utf16.h"

namespace tf::platform {
namespace {

// The system allocates the message, which must go back through LocalFree. A number without a text
// gives "error <number>". The closing full stop and line break are cut off so that the text can
// end an error line.
std::string WinMessage(DWORD err) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the function expects the address of the pointer, disguised as a string
  // pointer. IGNORE_INSERTS leaves placeholders such as %1 alone, as there are no arguments to
  // fill them.
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, err, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = buffer ? Utf8(buffer) : "error " + std::to_string(err);
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) text.pop_back();
  return text;
}

FileStatus StatusFrom(DWORD attributes, DWORD reparse_tag, DWORD size_high, DWORD size_low) {
  FileStatus status;
  status.type = FileTypeFromAttributes(attributes, reparse_tag);
  // The high half is widened before the shift, which would not fit 32 bits: high 1 and low 5 give
  // 4294967301.
  status.size = (static_cast<int64_t>(size_high) << 32) | size_low;
  status.mode = (attributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  return status;
}

}  // namespace

FileType FileTypeFromAttributes(unsigned long attributes, unsigned long reparse_tag) {
  // This test comes before the directory one because a junction or a link to a directory carries
  // both attributes and would otherwise pass for a plain directory.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
      (reparse_tag == IO_REPARSE_TAG_SYMLINK || reparse_tag == IO_REPARSE_TAG_MOUNT_POINT)) {
    return FileType::kSymlink;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return FileType::kDirectory;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return FileType::kOther;
  return FileType::kRegular;
}

ErrorCode OsErrorCode(int err) {
  const DWORD code = static_cast<DWORD>(err);
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return ErrorCode::kNotFound;
  // A sharing violation shares this code with a refused access, so telling the two apart takes the
  // OS error number itself.
  if (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION) {
    return ErrorCode::kAccessDenied;
  }
  return ErrorCode::kIo;
}

std::string OsErrorText(int err) { return WinMessage(static_cast<DWORD>(err)); }

Result<FileStatus> Stat(const std::string& path) {
  // Opening the path follows links to their target, as the POSIX stat does;
  // asking for attributes only conflicts with no sharing mode.
  const HANDLE handle = CreateFileW(OsPath(path).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // BACKUP_SEMANTICS in the call above is what lets a directory be opened; without it Stat would
  // fail on every directory.
  if (handle == INVALID_HANDLE_VALUE) {
    return Fail(OsError("stat", path, static_cast<int>(GetLastError())));
  }
  BY_HANDLE_FILE_INFORMATION info;
  const BOOL ok = GetFileInformationByHandle(handle, &info);
  // Read before CloseHandle, which may replace it; it has a meaning only when ok is false.
  const DWORD err = GetLastError();
  CloseHandle(handle);
  if (!ok) return Fail(OsError("stat", path, static_cast<int>(err)));
  // Whatever reparse point the path went through, the target is no link.
  return StatusFrom(info.dwFileAttributes & ~FILE_ATTRIBUTE_REPARSE_POINT, 0,
                    info.nFileSizeHigh, info.nFileSizeLow);
}

Result<FileStatus> LinkStat(const std::string& path) {
  const std::wstring os_path = OsPath(path);
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(os_path.c_str(), GetFileExInfoStandard, &data)) {
    return Fail(OsError("stat", path, static_cast<int>(GetLastError())));
  }
  // Stays 0 for an entry that is no reparse point; FileTypeFromAttributes then goes by the
  // attributes alone.
  DWORD tag = 0;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    // Only a listing of the path itself tells which kind of reparse point
    // it is: links and junctions, or placeholders that read as files.
    WIN32_FIND_DATAW found;
    const HANDLE find = FindFirstFileExW(os_path.c_str(), FindExInfoBasic, &found,
                                         FindExSearchNameMatch, nullptr, 0);
    if (find != INVALID_HANDLE_VALUE) {
      // For an entry with the reparse attribute, dwReserved0 holds the reparse tag.
      tag = found.dwReserved0;
      FindClose(find);
    } else {
      tag = IO_REPARSE_TAG_SYMLINK;  // can't tell: never take it for a plain file
    }
  }
  return StatusFrom(data.dwFileAttributes, tag, data.nFileSizeHigh, data.nFileSizeLow);
}

std::FILE* OpenStdioFile(const std::string& path, const char* mode) {
  // The wide variant is needed because plain fopen would read the name in the process's code page
  // and not as UTF-8.
  return _wfopen(OsPath(path).c_str(), Utf16(mode).c_str());
}

namespace {

// The volume and file index of an existing file, which identify it
// whatever name it is reached by.
bool FileIdentity(const std::string& path, BY_HANDLE_FILE_INFORMATION* info) {
  // Access 0 is enough to query the identity, so even a file the caller may not read can be
  // compared. Links are followed, and BACKUP_SEMANTICS admits directories.
  HANDLE handle = CreateFileW(OsPath(path).c_str(), 0,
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
  // The index is a 64-bit number in two halves and is unique only on its volume, so all three
  // parts must agree. A path that can't be opened makes the answer false.
  return FileIdentity(a, &ia) && FileIdentity(b, &ib) &&
         ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

Result<size_t> ReadFilePrefix(const std::string& path, char* buffer, size_t capacity) {
  // Sharing everything lets other processes go on writing, renaming or deleting the file while it
  // is read here.
  const HANDLE file = CreateFileW(OsPath(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return Fail(OsError("open", path, static_cast<int>(GetLastError())));
  }
  size_t size = 0;
  DWORD err = 0;
  while (size < capacity) {
    DWORD got = 0;
    // ReadFile counts in 32 bits while capacity is a size_t, so each request is capped at 1 MiB: a
    // capacity of 2.5 MiB is read as 1, 1 and 0.5 MiB.
    const DWORD want = static_cast<DWORD>(std::min<size_t>(capacity - size, 1u << 20));
    if (!ReadFile(file, buffer + size, want, &got, nullptr)) {
      err = GetLastError();
      break;
    }
    // Success with no bytes is the end of the file.
    if (got == 0) break;
    size += got;
  }
  CloseHandle(file);
  if (err != 0) return Fail(OsError("read", path, static_cast<int>(err)));
  return size;
}

Status Rename(const std::string& from, const std::string& to) {
  // Without REPLACE_EXISTING an existing target would make the move fail. Copying is not allowed
  // for, so a move to another volume fails, as rename does on POSIX.
  if (!MoveFileExW(OsPath(from).c_str(), OsPath(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return Fail(OsError("rename " + from, to, static_cast<int>(GetLastError())));
  }
  return {};
}

Status Remove(const std::string& path) {
  const std::wstring wide = OsPath(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  // INVALID_FILE_ATTRIBUTES has all bits set and would pass any flag test, so it is ruled out
  // first. A missing path goes on to DeleteFileW, which supplies the error.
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
  const DWORD attributes = GetFileAttributesW(OsPath(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return {};
    return Fail(OsError("mkdir", path, ERROR_DIRECTORY));
  }
  const std::string parent = ParentDirectory(path);
  // A root such as "/" is its own parent, and recursing into it would never end.
  if (!parent.empty() && parent != path && !(parent.size() == 2 && parent[1] == ':')) {
    TF_TRY(CreateDirectories(parent, 0));
  }
  if (!CreateDirectoryW(OsPath(path).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    return Fail(OsError("mkdir", path, static_cast<int>(GetLastError())));
  }
  return {};
}

std::string ParentDirectory(const std::string& path) {
  size_t end = path.size();
  while (end > 1 && (path[end - 1] == '\\' || path[end - 1] == '/')) --end;
  // Both separators count: "a/b\" gives "a".
  const size_t sep = path.find_last_of("\\/", end - 1);
  if (sep == std::string::npos) return "";
  // A root keeps its separator: "C:\a" gives "C:\", because "C:" alone means the current directory
  // of that drive. "C:\a\b" has its last separator at 4 and gives "C:\a".
  if (sep == 0 || (sep == 2 && path[1] == ':')) return path.substr(0, sep + 1);
  return path.substr(0, sep);
}

Result<std::string> ExecutablePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return Fail(OsError("GetModuleFileName", "", static_cast<int>(GetLastError())));
    // A result as long as the buffer means the path was cut off, so the buffer doubles (260, 520,
    // ...) until there is room to spare.
    if (n < buffer.size()) {
      buffer.resize(n);
      return Utf8(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

uint32_t CurrentUmask() { return 0; }

// Nothing is cached here, so there is nothing to forget.
void RereadUmaskForTesting() {}

}  // namespace tf::platform
