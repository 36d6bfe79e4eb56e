#include <windows.h>

#include "platform/fs.h"
#include "platform/random_access_file.h"
#include "platform/utf16.h"

namespace tf::platform {

Result<RandomAccessFile> RandomAccessFile::Open(const std::string& path) {
  const HANDLE handle = CreateFileW(OsPath(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_RANDOM_ACCESS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return Fail(OsError("open", path, static_cast<int>(GetLastError())));
  }
  return RandomAccessFile(path, reinterpret_cast<intptr_t>(handle));
}

RandomAccessFile::~RandomAccessFile() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

Status RandomAccessFile::ReadAt(int64_t offset, std::span<std::byte> out) const {
  while (!out.empty()) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
    const DWORD want = out.size() > (DWORD{1} << 30) ? (DWORD{1} << 30) : static_cast<DWORD>(out.size());
    DWORD got = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(handle_), out.data(), want, &got, &at)) {
      const DWORD err = GetLastError();
      if (err != ERROR_HANDLE_EOF) return Fail(OsError("read", path_, static_cast<int>(err)));
    }
    if (got == 0) return Fail(ErrorCode::kIo, "read " + path_ + ": file ended early");
    out = out.subspan(got);
    offset += got;
  }
  return {};
}

}  // namespace tf::platform
