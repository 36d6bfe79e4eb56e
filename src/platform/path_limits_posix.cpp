#include "platform/path_limits.h"

#include <errno.h>
#include <limits.h>

#include <string_view>

#include "platform/fs.h"

namespace tf::platform {

Status CheckPathFits(const std::string& path) {
  const std::string_view text(path);
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    if (end - start > NAME_MAX) return Fail(OsError("mkdir", path, ENAMETOOLONG));
    start = end + 1;
  }
  return {};
}

}  // namespace tf::platform
