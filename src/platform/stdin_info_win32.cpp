/*
 * Classifies the standard input handle and makes up permission bits, since Windows has no such
 * bits to report.
 */
#include <windows.h>

#include "platform/stdin_info.h"

namespace tf::platform {

Result<StdinInfo> ExamineStdin() {
  HANDLE handle = GetStdHandle(STD_INPUT_HANDLE);
  // Null means the process has no standard input; INVALID_HANDLE_VALUE means the query failed.
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    return Fail(ErrorCode::kIo, "stat standard input: no handle");
  }
  switch (GetFileType(handle)) {
    case FILE_TYPE_CHAR:
      return StdinInfo{kModeDevice | kModeCharDevice | 0666, 0};
    case FILE_TYPE_PIPE:
      return StdinInfo{kModeNamedPipe | 0666, 0};
    case FILE_TYPE_DISK: {
      BY_HANDLE_FILE_INFORMATION info{};
      if (!GetFileInformationByHandle(handle, &info)) break;
      uint32_t mode = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
      // Directories gain the execute bits: 0666 becomes 0777, and 0444 becomes 0555.
      if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) mode = kModeDir | (mode | 0111);
      // The low half is unsigned, so it joins without sign extension: high 1 and low 0 give
      // 4294967296.
      const int64_t size = (static_cast<int64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
      return StdinInfo{mode, size};
    }
    default:
      break;
  }
  return Fail(ErrorCode::kIo, "stat standard input: error " + std::to_string(GetLastError()));
}

}  // namespace tf::platform
