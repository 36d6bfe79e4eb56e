#include "platform/beneath.h"

#include <windows.h>

#include "platform/held_files.h"
#include "platform/path_limits.h"
#include "platform/utf16.h"

namespace tf::platform {

// Windows works by path: the checks below happen on the path, just before
// the operation.
class DirHandle {};

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

std::string Joined(const std::string& folder, std::string_view relative) {
  std::string path = folder;
  if (!path.empty() && !IsSeparator(path.back()) && path.back() != ':') path.push_back('\\');
  path += relative;
  return path;
}

Error LinkOnTheWay(const std::string& path) {
  return Error{ErrorCode::kRefused,
               "open " + path + ": a link, which is not followed below the folder",
               static_cast<int>(ERROR_CANT_ACCESS_FILE)};
}

// Each directory of `dirs` below `folder` must be a real directory, not a
// reparse point (a symbolic link or a junction); missing ones are made when
// `create` is set.
Status CheckDirectories(const std::string& folder, std::string_view dirs, bool create) {
  size_t start = 0;
  while (start < dirs.size()) {
    size_t end = start;
    while (end < dirs.size() && !IsSeparator(dirs[end])) ++end;
    const std::string path = Joined(folder, dirs.substr(0, end));
    const bool empty = end == start;
    start = end + 1;
    if (empty) continue;
    DWORD attributes = GetFileAttributesW(OsPath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const DWORD err = GetLastError();
      const bool missing = err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
      if (!missing || !create) return Fail(OsError("open", path, static_cast<int>(err)));
      if (!CreateDirectoryW(OsPath(path).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        return Fail(OsError("mkdir", path, static_cast<int>(GetLastError())));
      }
      attributes = GetFileAttributesW(OsPath(path).c_str());
      if (attributes == INVALID_FILE_ATTRIBUTES) {
        return Fail(OsError("mkdir", path, static_cast<int>(GetLastError())));
      }
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return Fail(LinkOnTheWay(path));
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      // A file where a directory should be: the directory is missing, as
      // Windows itself says of a path through a file (and POSIX too).
      if (!create) return Fail(OsError("open", path, static_cast<int>(ERROR_PATH_NOT_FOUND)));
      return Fail(OsError("mkdir", path, static_cast<int>(ERROR_DIRECTORY)));
    }
  }
  return {};
}

std::string_view DirectoryPart(std::string_view relative) {
  size_t end = relative.size();
  while (end > 0 && !IsSeparator(relative[end - 1])) --end;
  return relative.substr(0, end > 0 ? end - 1 : 0);
}

}  // namespace

intptr_t BeneathEntry::dir() const { return -1; }

intptr_t BeneathRoot::handle() const { return -1; }

Result<BeneathRoot> BeneathRoot::Open(const std::string& folder, bool create, uint32_t mode) {
  const std::string name = folder.empty() ? "." : folder;
  DWORD attributes = GetFileAttributesW(OsPath(name).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES && create) {
    TF_TRY(CreateDirectories(folder, mode));
    attributes = GetFileAttributesW(OsPath(name).c_str());
  }
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return Fail(OsError(create ? "mkdir" : "open", folder, static_cast<int>(GetLastError())));
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return Fail(OsError("open", folder, static_cast<int>(ERROR_DIRECTORY)));
  }
  BeneathRoot root;
  root.folder_ = folder;
  return root;
}

Result<BeneathEntry> BeneathRoot::Entry(std::string_view relative, bool create, uint32_t) const {
  // A path too long for Windows is found before the first folder of it is
  // made, so a refused path leaves nothing behind.
  if (create) TF_TRY(CheckPathFits(Joined(folder_, relative)));
  const std::string_view dirs = DirectoryPart(relative);
  TF_TRY(CheckDirectories(folder_, dirs, create));
  BeneathEntry entry;
  entry.name_ = relative.substr(dirs.empty() ? 0 : dirs.size() + 1);
  entry.path_ = Joined(folder_, relative);
  return entry;
}

Result<FileStatus> StatEntry(const BeneathEntry& entry, bool follow) {
  return follow ? Stat(entry.path()) : LinkStat(entry.path());
}

// A file another process holds open is waited for a moment.
Status RemoveEntry(const BeneathEntry& entry) {
  return RetryWhileHeld({entry.path()}, [&] { return Remove(entry.path()); });
}

Status RenameEntry(const BeneathEntry& from, const BeneathEntry& to) {
  return RetryWhileHeld({from.path(), to.path()}, [&] { return Rename(from.path(), to.path()); });
}

Result<bool> RenameEntryIfFree(const BeneathEntry& from, const BeneathEntry& to) {
  bool taken = false;
  Status moved = RetryWhileHeld({from.path(), to.path()}, [&]() -> Status {
    // Without MOVEFILE_REPLACE_EXISTING the move itself refuses a taken name.
    if (MoveFileExW(OsPath(from.path()).c_str(), OsPath(to.path()).c_str(), 0)) return {};
    const DWORD err = GetLastError();
    taken = err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS;
    if (taken) return {};
    return Fail(OsError("rename " + from.path(), to.path(), static_cast<int>(err)));
  });
  if (!moved) return Fail(moved.error());
  return !taken;
}

namespace {

// A plain file on disk, opened without following a reparse point at the
// file itself; anything else (a device, a pipe, a directory, a link) fails.
// Backup semantics let a directory open too (it would fail as "access
// denied" otherwise), so that it is refused as not a regular file.
Result<intptr_t> OpenDiskFile(const std::string& path, int64_t* size) {
  HANDLE handle = CreateFileW(
      OsPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING,
      FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
      nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return Fail(OsError("open", path, static_cast<int>(GetLastError())));
  }
  BY_HANDLE_FILE_INFORMATION info;
  const bool regular = GetFileType(handle) == FILE_TYPE_DISK &&
                       GetFileInformationByHandle(handle, &info) &&
                       !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
  if (!regular) {
    CloseHandle(handle);
    return Fail(ErrorCode::kInvalidArgument, "open " + path + ": not a regular file");
  }
  if (size != nullptr) {
    *size = static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  }
  return reinterpret_cast<intptr_t>(handle);
}

}  // namespace

Result<intptr_t> OpenRegularFileBeneath(const BeneathRoot& root, std::string_view relative,
                                        const std::string& path, int64_t* size) {
  TF_TRY(CheckDirectories(root.folder(), DirectoryPart(relative), false));
  return OpenDiskFile(path, size);
}

Result<intptr_t> OpenRegularFile(const std::string& path, int64_t* size) {
  return OpenDiskFile(path, size);
}

void CloseFile(intptr_t handle) { CloseHandle(reinterpret_cast<HANDLE>(handle)); }

}  // namespace tf::platform
