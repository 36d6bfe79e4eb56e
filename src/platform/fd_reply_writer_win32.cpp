#include <io.h>
#include <windows.h>

#include "platform/fd_reply_writer.h"

namespace tf::platform {

// WriteFile on the underlying handle: the C runtime's text mode would turn
// "\n" into "\r\n", and the protocol has bare line feeds.
void FdReplyWriter::Write(std::string_view reply) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd_));
  if (handle == INVALID_HANDLE_VALUE) return;
  while (!reply.empty()) {
    DWORD written = 0;
    const DWORD chunk = reply.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(reply.size());
    if (!WriteFile(handle, reply.data(), chunk, &written, nullptr) || written == 0) return;
    reply.remove_prefix(written);
  }
}

}  // namespace tf::platform
