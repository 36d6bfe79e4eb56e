#include "platform/file_identity.h"

#include <windows.h>

#include "platform/utf16.h"

namespace tf::platform {

std::optional<FileIdentity> IdentityOf(const std::string& path) {
  // No access asked for: opens whatever sharing others allow, even a file
  // held open without sharing.
  const HANDLE handle = CreateFileW(OsPath(path.empty() ? "." : path).c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info;
  const bool ok = GetFileInformationByHandle(handle, &info) != 0;
  CloseHandle(handle);
  if (!ok) return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber,
                      (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

}  // namespace tf::platform
