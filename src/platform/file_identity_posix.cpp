/*
 * Identifies a file by device and inode, which its hard links share; an empty path stands for the
 * current directory.
 */
#include "platform/file_identity.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace tf::platform {

std::optional<FileIdentity> IdentityOf(const std::string& path) {
  struct stat st {};
  if (::fstatat(AT_FDCWD, path.empty() ? "." : path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::nullopt;
  }
  return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

}  // namespace tf::platform
