/*
 * Streams a file on Windows with blocking ReadFile calls that refill the caller's buffer, so each
 * piece is valid only during its consume call.
 */
#include <windows.h>

#include "internal/digest/file_probe_stream.h"
#include "platform/file_stamp.h"
#include "platform/fs.h"
#include "platform/utf16.h"

namespace tf::detail {

Status StreamFile(const ProbeTarget& file, std::span<std::byte> buffer,
                  const std::function<void(const std::byte*, size_t)>& consume, int64_t* size) {
  TF_TRY_ASSIGN(const intptr_t opened, OpenProbed(file));
  HANDLE handle = reinterpret_cast<HANDLE>(opened);
  if (file.stamp != nullptr) {
    auto stamp = platform::StampOfOpenFile(opened, file.path);
    if (!stamp) {
      CloseHandle(handle);
      return Fail(std::move(stamp.error()));
    }
    *file.stamp = *stamp;
  }

  int64_t total = 0;
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(handle, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) {
      // Taken before CloseHandle, which may overwrite the thread's last error.
      const DWORD err = GetLastError();
      CloseHandle(handle);
      return Fail(platform::OsError("read", file.path, static_cast<int>(err)));
    }
    // A successful read of zero bytes marks the end of the file; a merely short read goes round
    // again.
    if (n == 0) break;
    consume(buffer.data(), n);
    total += n;
  }
  if (size != nullptr) *size = total;
  CloseHandle(handle);
  return {};
}

}  // namespace tf::detail
