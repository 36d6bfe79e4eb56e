#include <errno.h>
#include <sys/stat.h>

#include "internal/apply/executable_mode.h"
#include "platform/fs.h"

namespace tf {

Status CopyPermissionBits(const std::string& model, const std::string& path) {
  TF_TRY_ASSIGN(const platform::FileStatus status, platform::Stat(model));
  // Only the rwx bits: set-id bits of the running program are not handed
  // to a file that came over the network.
  if (::chmod(path.c_str(), static_cast<mode_t>(status.mode & 0777)) != 0) {
    return Fail(platform::OsError("chmod", path, errno));
  }
  return {};
}

}  // namespace tf
