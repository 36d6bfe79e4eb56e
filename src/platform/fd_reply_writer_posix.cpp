#include <errno.h>
#include <unistd.h>

#include "platform/fd_reply_writer.h"

namespace tf::platform {

void FdReplyWriter::Write(std::string_view reply) {
  while (!reply.empty()) {
    const ssize_t written = ::write(fd_, reply.data(), reply.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // the launcher has gone; nobody is left to tell
    }
    reply.remove_prefix(static_cast<size_t>(written));
  }
}

}  // namespace tf::platform
