#include <errno.h>
#include <unistd.h>

#include "log/stderr_sink_os.h"
#include "platform/fs.h"

namespace tf::log {

Result<size_t> WriteSomeToStderr(std::string_view bytes) {
  const ssize_t n = ::write(STDERR_FILENO, bytes.data(), bytes.size());
  if (n >= 0) return static_cast<size_t>(n);
  if (errno == EINTR) return 0;
  return Fail(platform::OsError("write", "standard error", errno));
}

}  // namespace tf::log
