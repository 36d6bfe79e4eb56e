#include <windows.h>

#include "internal/digest/file_probe_stream.h"
#include "platform/fs.h"

namespace tf::detail {
namespace {

std::wstring Widen(const std::string& text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                    nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

}  // namespace

// Windows has no open-relative-to-a-directory call in its plain API, so
// every probe uses the full path.
intptr_t OpenProbeFolder(const std::string&) { return -1; }
void CloseProbeFolder(intptr_t) {}

Status StreamFile(const ProbeTarget& file, std::span<std::byte> buffer,
                  const std::function<void(const std::byte*, size_t)>& consume, int64_t* size) {
  HANDLE handle = CreateFileW(Widen(file.path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return Fail(platform::OsError("open", file.path, static_cast<int>(GetLastError())));
  }
  int64_t total = 0;
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(handle, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) {
      const DWORD err = GetLastError();
      CloseHandle(handle);
      return Fail(platform::OsError("read", file.path, static_cast<int>(err)));
    }
    if (n == 0) break;
    consume(buffer.data(), n);
    total += n;
  }
  if (size != nullptr) *size = total;
  CloseHandle(handle);
  return {};
}

}  // namespace tf::detail
