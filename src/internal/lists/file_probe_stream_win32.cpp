/*
 * Streams a file on Windows: the UTF-8 path is widened for the open call, then the caller's buffer
 * is refilled and handed to the callback until end of file.
 */
#include <windows.h>

#include "internal/lists/file_probe_stream.h"
#include "platform/fs.h"

namespace tf::detail {
namespace {

std::wstring Widen(const std::string& text) {
  if (text.empty()) return {};
  // Only measures; with an explicit length no terminator is counted, so the two bytes of "é" give
  // n = 1.
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                    nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

}  // namespace

Status StreamFile(const std::string& path, std::span<std::byte> buffer,
                  const std::function<void(const std::byte*, size_t)>& consume) {
  HANDLE file = CreateFileW(Widen(path).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return Fail(platform::OsError("open", path, static_cast<int>(GetLastError())));
  }
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) {
      // Taken before CloseHandle, which may overwrite the thread's last error.
      const DWORD err = GetLastError();
      CloseHandle(file);
      return Fail(platform::OsError("read", path, static_cast<int>(err)));
    }
    // A successful read of zero bytes means end of file, so an empty file never reaches consume.
    if (n == 0) break;
    consume(buffer.data(), n);
  }
  CloseHandle(file);
  return {};
}

}  // namespace tf::detail
