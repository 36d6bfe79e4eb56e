#include <windows.h>

#include <string>

#include "log/stderr_sink_os.h"

namespace tf::log {

Result<size_t> WriteSomeToStderr(std::string_view bytes) {
  DWORD written = 0;
  if (!::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), bytes.data(),
                   static_cast<DWORD>(bytes.size()), &written, nullptr)) {
    return Fail(ErrorCode::kIo, "write standard error: error " + std::to_string(::GetLastError()));
  }
  return static_cast<size_t>(written);
}

}  // namespace tf::log
