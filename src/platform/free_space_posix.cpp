/*
 * Asks statvfs how many bytes an unprivileged writer has left, capped at what int64_t holds.
 */
#include <sys/statvfs.h>

#include <cerrno>
#include <limits>

#include "platform/free_space.h"
#include "platform/fs.h"

namespace tf::platform {

Result<int64_t> SystemFreeSpace(const std::string& path) {
  struct statvfs fs {};
  if (::statvfs(path.c_str(), &fs) != 0) return Fail(OsError("statvfs", path, errno));
  // f_bavail: the blocks an unprivileged writer may still use.
  const unsigned long long bytes =
      static_cast<unsigned long long>(fs.f_bavail) * static_cast<unsigned long long>(fs.f_frsize);
  // Compared while unsigned, as a larger count would turn negative in the cast. 1000 blocks of
  // 4096 bytes give 4096000.
  constexpr auto kMax = static_cast<unsigned long long>(std::numeric_limits<int64_t>::max());
  return static_cast<int64_t>(bytes > kMax ? kMax : bytes);
}

}  // namespace tf::platform
