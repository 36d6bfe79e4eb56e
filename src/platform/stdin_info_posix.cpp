/*
 * Asks fstat about descriptor 0 and translates the system's mode into the portable bits of
 * FileModeBits.
 */
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs.h"
#include "platform/stdin_info.h"

namespace tf::platform {

Result<StdinInfo> ExamineStdin() {
  struct stat st {};
  if (fstat(STDIN_FILENO, &st) != 0) return Fail(OsError("stat", "standard input", errno));

  // Only the nine permission bits share their positions with our layout; everything above them is
  // mapped one by one.
  uint32_t mode = static_cast<uint32_t>(st.st_mode & 0777);
  switch (st.st_mode & S_IFMT) {
    case S_IFBLK: mode |= kModeDevice; break;
    // Two bits, so a terminal shows as "Dc".
    case S_IFCHR: mode |= kModeDevice | kModeCharDevice; break;
    case S_IFDIR: mode |= kModeDir; break;
    case S_IFIFO: mode |= kModeNamedPipe; break;
    case S_IFLNK: mode |= kModeSymlink; break;
    case S_IFSOCK: mode |= kModeSocket; break;
    default: break;  // a regular file has no type letter
  }
  if (st.st_mode & S_ISUID) mode |= kModeSetuid;
  if (st.st_mode & S_ISGID) mode |= kModeSetgid;
  if (st.st_mode & S_ISVTX) mode |= kModeSticky;
  return StdinInfo{mode, static_cast<int64_t>(st.st_size)};
}

}  // namespace tf::platform
