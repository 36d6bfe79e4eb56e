#include "platform/atomic_file.h"

#include <windows.h>

#include <algorithm>
#include <random>
#include <string_view>

#include "platform/fs.h"
#include "platform/held_files.h"
#include "platform/utf16.h"

namespace tf::platform {

namespace {

constexpr std::string_view kTempInfix = ".tmp-";

// Replaces `target` with `temp`. A read-only target is replaced too, as
// on POSIX, where rename ignores the replaced file's permission bits.
BOOL ReplaceFile(const std::wstring& temp, const std::wstring& target, DWORD flags) {
  if (MoveFileExW(temp.c_str(), target.c_str(), flags)) return TRUE;
  const DWORD err = GetLastError();
  const DWORD attributes = GetFileAttributesW(target.c_str());
  if (err != ERROR_ACCESS_DENIED || attributes == INVALID_FILE_ATTRIBUTES ||
      !(attributes & FILE_ATTRIBUTE_READONLY)) {
    SetLastError(err);
    return FALSE;
  }
  SetFileAttributesW(target.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  if (MoveFileExW(temp.c_str(), target.c_str(), flags)) return TRUE;
  const DWORD retry_err = GetLastError();
  SetFileAttributesW(target.c_str(), attributes);
  SetLastError(retry_err);
  return FALSE;
}

}  // namespace

Result<AtomicFileWriter> AtomicFileWriter::Create(const std::string& target,
                                                  AtomicWriteOptions options) {
  // The replaced file's read-only attribute carries over unless a mode is
  // given, as permission bits do on POSIX.
  if (!options.mode) {
    const DWORD attributes = GetFileAttributesW(OsPath(target).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
      options.mode = 0444;
    }
  }
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    // Windows can't write a file without a name: a kill leaves this one,
    // for the writer's record to clean.
    const std::string temp = target + std::string(kTempInfix) + std::to_string(random());
    if (options.before_naming) TF_TRY(options.before_naming(temp));
    HANDLE handle = CreateFileW(OsPath(temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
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

Result<AtomicFileWriter> AtomicFileWriter::Continue(const BeneathEntry& target,
                                                    const std::string& temp_path,
                                                    AtomicWriteOptions options) {
  const std::string& path = target.path();
  if (!temp_path.starts_with(path) || temp_path.size() == path.size() ||
      temp_path.find_first_of("/\\", path.size()) != std::string::npos) {
    return Fail(ErrorCode::kRefused, "not a temporary file of " + path + ": " + temp_path);
  }
  HANDLE handle = CreateFileW(OsPath(temp_path).c_str(), GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  LARGE_INTEGER zero{};
  if (handle == INVALID_HANDLE_VALUE || !SetFilePointerEx(handle, zero, nullptr, FILE_END)) {
    const DWORD err = GetLastError();
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    return Fail(OsError("open", temp_path, static_cast<int>(err)));
  }
  return AtomicFileWriter(path, temp_path, reinterpret_cast<intptr_t>(handle), options);
}

std::string AtomicFileWriter::full_temp_path() const { return temp_path_; }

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
  const std::wstring target = OsPath(target_);
  const DWORD flags = MOVEFILE_REPLACE_EXISTING | (options_.durable ? MOVEFILE_WRITE_THROUGH : 0);
  // A target another process holds open is waited for a moment.
  Status replaced = RetryWhileHeld({temp_path_, target_}, [&]() -> Status {
    if (ReplaceFile(OsPath(temp_path_), target, flags)) return {};
    return Fail(OsError("rename " + temp_path_, target_, static_cast<int>(GetLastError())));
  });
  if (!replaced) {
    Abandon();
    return replaced;
  }
  done_ = true;
  // Read-only is the one permission bit Windows has.
  if (options_.mode && (*options_.mode & 0222) == 0) {
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      SetFileAttributesW(target.c_str(), attributes | FILE_ATTRIBUTE_READONLY);
    }
  }
  return {};
}

void AtomicFileWriter::Abandon() {
  if (handle_ != -1) {
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = -1;
  }
  if (!done_) {
    DeleteFileW(OsPath(temp_path_).c_str());
    done_ = true;
  }
}

}  // namespace tf::platform
