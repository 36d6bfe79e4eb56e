#include "platform/atomic_file.h"

#include <windows.h>

#include <algorithm>
#include <random>

#include "platform/fs.h"

namespace tf::platform {
namespace {

std::wstring Wide(const std::string& text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

}  // namespace

Result<AtomicFileWriter> AtomicFileWriter::Create(const std::string& target,
                                                  AtomicWriteOptions options) {
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string temp = target + ".tmp-" + std::to_string(random());
    HANDLE handle = CreateFileW(Wide(temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      return AtomicFileWriter(target, temp, reinterpret_cast<intptr_t>(handle), options);
    }
    if (GetLastError() != ERROR_FILE_EXISTS) break;
  }
  return Fail(OsError("open", target, static_cast<int>(GetLastError())));
}

// Windows works by path; the entry's directories were checked on the way.
Result<AtomicFileWriter> AtomicFileWriter::Create(const BeneathEntry& target,
                                                  AtomicWriteOptions options) {
  return Create(target.path(), options);
}

AtomicFileWriter::AtomicFileWriter(std::string target, std::string temp_path, intptr_t handle,
                                   AtomicWriteOptions options, std::optional<BeneathEntry> entry)
    : target_(std::move(target)),
      entry_(std::move(entry)),
      temp_path_(std::move(temp_path)),
      handle_(handle),
      options_(options) {}

AtomicFileWriter::AtomicFileWriter(AtomicFileWriter&& other) noexcept
    : target_(std::move(other.target_)),
      entry_(std::move(other.entry_)),
      temp_path_(std::move(other.temp_path_)),
      handle_(other.handle_),
      options_(other.options_),
      done_(other.done_) {
  other.handle_ = -1;
  other.done_ = true;
}

AtomicFileWriter::~AtomicFileWriter() { Abandon(); }

Status AtomicFileWriter::Write(std::string_view bytes) {
  HANDLE handle = reinterpret_cast<HANDLE>(handle_);
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr)) {
      return Fail(OsError("write", target_, static_cast<int>(GetLastError())));
    }
    bytes.remove_prefix(written);
  }
  return {};
}

Status AtomicFileWriter::Commit() {
  HANDLE handle = reinterpret_cast<HANDLE>(handle_);
  if (options_.durable && !FlushFileBuffers(handle)) {
    Error error = OsError("sync", target_, static_cast<int>(GetLastError()));
    Abandon();
    return Fail(std::move(error));
  }
  CloseHandle(handle);
  handle_ = -1;
  // Windows has no permission bits to carry over beyond read-only, which a
  // fresh file never has.
  const DWORD flags = MOVEFILE_REPLACE_EXISTING | (options_.durable ? MOVEFILE_WRITE_THROUGH : 0);
  if (!MoveFileExW(Wide(temp_path_).c_str(), Wide(target_).c_str(), flags)) {
    Error error = OsError("rename " + temp_path_, target_, static_cast<int>(GetLastError()));
    Abandon();
    return Fail(std::move(error));
  }
  done_ = true;
  return {};
}

void AtomicFileWriter::Abandon() {
  if (handle_ != -1) {
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = -1;
  }
  if (!done_) {
    DeleteFileW(Wide(temp_path_).c_str());
    done_ = true;
  }
}

}  // namespace tf::platform
