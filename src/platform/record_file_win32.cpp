#include "platform/record_file.h"

#include <windows.h>

#include <algorithm>

#include "platform/fs.h"
#include "platform/utf16.h"

namespace tf::platform {
namespace {

// Flushes what Windows holds of one file or directory; directories open
// only with backup semantics.
bool Flush(const std::string& path, bool directory) {
  const HANDLE handle =
      CreateFileW(OsPath(path.empty() ? "." : path).c_str(), GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  directory ? FILE_FLAG_BACKUP_SEMANTICS : FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool flushed = FlushFileBuffers(handle) != 0;
  CloseHandle(handle);
  return flushed;
}

}  // namespace

Result<AppendFile> AppendFile::Open(const std::string& path, uint64_t keep_bytes) {
  const HANDLE handle = CreateFileW(OsPath(path).c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return Fail(OsError("open", path, static_cast<int>(GetLastError())));
  }
  LARGE_INTEGER size;
  LARGE_INTEGER keep;
  keep.QuadPart = static_cast<LONGLONG>(keep_bytes);
  bool ok = GetFileSizeEx(handle, &size) != 0;
  if (ok && static_cast<uint64_t>(size.QuadPart) > keep_bytes) {
    ok = SetFilePointerEx(handle, keep, nullptr, FILE_BEGIN) && SetEndOfFile(handle);
  }
  LARGE_INTEGER zero{};
  ok = ok && SetFilePointerEx(handle, zero, nullptr, FILE_END);
  if (!ok) {
    const DWORD err = GetLastError();
    CloseHandle(handle);
    return Fail(OsError("truncate", path, static_cast<int>(err)));
  }
  return AppendFile(path, reinterpret_cast<intptr_t>(handle));
}

void AppendFile::Close() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

Status AppendFile::Append(std::string_view bytes) {
  if (handle_ == -1) return Fail(ErrorCode::kIo, "write " + path_ + ": closed");
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    if (!WriteFile(reinterpret_cast<HANDLE>(handle_), bytes.data(), chunk, &written, nullptr)) {
      return Fail(OsError("write", path_, static_cast<int>(GetLastError())));
    }
    bytes.remove_prefix(written);
  }
  return {};
}

Status MakeDurable(const std::vector<std::string>& paths) {
  // Windows has no flush of a whole volume for an ordinary user: each
  // file, and each directory a rename or removal changed, is flushed.
  std::vector<std::string> directories;
  for (const std::string& path : paths) {
    const DWORD attributes = GetFileAttributesW(OsPath(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY) &&
        !Flush(path, false)) {
      return Fail(OsError("sync", path, static_cast<int>(GetLastError())));
    }
    std::string dir = ParentDirectory(path);
    if (std::ranges::find(directories, dir) == directories.end()) directories.push_back(dir);
  }
  for (const std::string& dir : directories) (void)Flush(dir, true);
  return {};
}

void SyncDirectory(const std::string& directory) { (void)Flush(directory, true); }

}  // namespace tf::platform
