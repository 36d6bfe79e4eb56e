/*
 * Builds stamps from open handles: each lookup comes by its handle in its own way, and
 * StampOfHandle then makes two queries, one for size and identity, one for the times. Handles
 * opened here are closed here, while the one given to StampOfOpenFile stays open for its caller.
 * TimestampResolution stands apart and goes by the name of the volume's file system.
 */
#include "platform/file_stamp.h"

#include <windows.h>

#include "platform/utf16.h"

namespace tf::platform {
namespace {

// FILETIME counts 100 ns from 1601; the stamp counts ns from 1970.
constexpr int64_t kFiletimeToUnix = 116444736000000000;

// The epoch is shifted before scaling, as a present-day count times 100 would overflow 64 bits.
// 116444736010000000 is 10000000 ticks past 1970 and gives 1000000000 ns, one second.
int64_t Nanoseconds(int64_t filetime) { return (filetime - kFiletimeToUnix) * 100; }

// The file index and volume from the handle, and the change time, which
// only the extended information holds.
Result<FileStamp> StampOfHandle(HANDLE handle, const std::string& path) {
  BY_HANDLE_FILE_INFORMATION info;
  FILE_BASIC_INFO basic;
  if (!GetFileInformationByHandle(handle, &info) ||
      !GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
    return Fail(OsError("stat", path, static_cast<int>(GetLastError())));
  }
  FileStamp stamp;
  // Widened before the shift, or the high half would be lost: high 1 and low 5 give 4294967301.
  stamp.size = (static_cast<int64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  stamp.modified_ns = Nanoseconds(basic.LastWriteTime.QuadPart);
  stamp.changed_ns = Nanoseconds(basic.ChangeTime.QuadPart);
  stamp.volume = info.dwVolumeSerialNumber;
  stamp.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return stamp;
}

}  // namespace

Result<FileStamp> StampBeneath(const BeneathRoot& root, std::string_view relative,
                               const std::string& path) {
  TF_TRY_ASSIGN(const intptr_t handle, OpenRegularFileBeneath(root, relative, path));
  auto stamp = StampOfHandle(reinterpret_cast<HANDLE>(handle), path);
  // Closed whether or not the query worked; an error already carries its code by now.
  CloseFile(handle);
  return stamp;
}

Result<FileStamp> StampOfOpenFile(intptr_t handle, const std::string& path) {
  return StampOfHandle(reinterpret_cast<HANDLE>(handle), path);
}

Result<FileStamp> StampOf(const std::string& path) {
  // Backup semantics are what let a folder be opened.
  const HANDLE handle = CreateFileW(OsPath(path).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return Fail(OsError("stat", path, static_cast<int>(GetLastError())));
  }
  auto stamp = StampOfHandle(handle, path);
  CloseHandle(handle);
  return stamp;
}

int64_t TimestampResolution(const std::string& folder) {
  // NTFS and ReFS keep 100 ns; FAT keeps 2 s, exFAT 10 ms.
  wchar_t volume[MAX_PATH + 1];
  wchar_t file_system[MAX_PATH + 1];
  const std::wstring path = OsPath(folder.empty() ? "." : folder);
  // The volume query takes a volume's root, so the one holding the folder is found first.
  if (GetVolumePathNameW(path.c_str(), volume, MAX_PATH) &&
      GetVolumeInformationW(volume, nullptr, 0, nullptr, nullptr, nullptr, file_system,
                            MAX_PATH)) {
    const std::wstring name(file_system);
    if (name == L"NTFS" || name == L"ReFS") return kFineTimestampResolution;
  }
  return kCoarseTimestampResolution;
}

}  // namespace tf::platform
