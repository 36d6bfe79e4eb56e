#include "internal/download/writable_check.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/fs.h"

namespace tf {

Status CheckWritable(const platform::BeneathEntry& file) {
  // The effective IDs decide, as they would for an open for writing; an
  // immutable file fails here even for root.
  if (::faccessat(static_cast<int>(file.dir()), file.name().c_str(), W_OK, AT_EACCESS) != 0 &&
      errno != ENOENT) {
    return Fail(platform::OsError("open", file.path(), errno));
  }
  return {};
}

}  // namespace tf
