#include <errno.h>
#include <sys/stat.h>

#include "internal/apply/executable_mode.h"
#include "platform/fs.h"

namespace tf {

Status CopyPermissionBits(const std::string& model, const std::string& path) {
  auto status = platform::Stat(model);
  if (!status) return Fail(std::move(status.error()));
  // Only the rwx bits: set-id bits of the running program are not handed
  // to a file that came over the network.
  if (::chmod(path.c_str(), static_cast<mode_t>(status->mode & 0777)) != 0) {
    return Fail(platform::OsError("chmod", path, errno));
  }
  return {};
}

}  // namespace tf
