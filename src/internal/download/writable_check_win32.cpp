/*
 * Probes whether an existing file may be replaced by checking its read-only attribute, then
 * opening it for writing and closing it unchanged.
 */
#include "internal/download/writable_check.h"

#include <windows.h>

#include <string>

#include "platform/fs.h"
#include "platform/held_files.h"
#include "platform/utf16.h"

namespace tf {

Status CheckWritable(const platform::BeneathEntry& file) {
  const std::string& path = file.path();
  const std::wstring wide = platform::OsPath(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  // A failed attribute query is no error here: the open below decides, and a missing file passes
  // there.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
    return Fail(platform::OsError("open", path, ERROR_ACCESS_DENIED));
  }
  // A file another program holds open against writing fails here too,
  // once it has been waited for a moment.
  return platform::RetryWhileHeld({path}, [&]() -> Status {
    // OPEN_EXISTING neither creates nor truncates, and sharing all access lets the probe coexist
    // with handles already open for reading, writing or deleting.
    HANDLE handle = CreateFileW(wide.c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD err = GetLastError();
      if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return {};
      return Fail(platform::OsError("open", path, static_cast<int>(err)));
    }
    CloseHandle(handle);
    return {};
  });
}

}  // namespace tf
