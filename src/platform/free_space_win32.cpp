#include <windows.h>

#include <limits>

#include "platform/free_space.h"
#include "platform/fs.h"
#include "platform/utf16.h"

namespace tf::platform {

Result<int64_t> SystemFreeSpace(const std::string& path) {
  ULARGE_INTEGER available{};
  // The caller's share: what its quota leaves, not the volume's total.
  if (!GetDiskFreeSpaceExW(OsPath(path).c_str(), &available, nullptr, nullptr)) {
    return Fail(OsError("free space", path, static_cast<int>(GetLastError())));
  }
  constexpr auto kMax = static_cast<ULONGLONG>(std::numeric_limits<int64_t>::max());
  return static_cast<int64_t>(available.QuadPart > kMax ? kMax : available.QuadPart);
}

}  // namespace tf::platform
