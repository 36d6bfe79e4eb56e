/*
 * Writes a download's body to a newly created temporary file through a Win32 handle, then closes
 * it and moves it over the destination. Paths are UTF-8 and pass through Wide on their way to the
 * file calls, while failures become an Error through LastError, which must run before another call
 * changes the thread's error code. handle_ and done_ record what Discard still has to close and
 * delete.
 */
#include <windows.h>

#include <atomic>
#include <string>

#include "internal/download/part_file.h"

namespace tf {
namespace {

std::atomic<uint64_t> g_sequence{0};

std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  // The first call only measures and the second fills the buffer. Empty input returned earlier,
  // because a length of 0 makes this call fail.
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

Error LastError(const char* op, const std::string& path) {
  // Read first, as FormatMessageA may replace it. System messages end in a full stop and line
  // break, which the loop strips so that the reason ends the text neatly.
  const DWORD code = GetLastError();
  char buf[256] = {};
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buf,
                 sizeof buf, nullptr);
  std::string reason(buf);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.')) {
    reason.pop_back();
  }
  ErrorCode kind = ErrorCode::kIo;
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) kind = ErrorCode::kNotFound;
  if (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION) kind = ErrorCode::kAccessDenied;
  return Error{kind, std::string(op) + " " + path + ": " + reason, static_cast<int>(code)};
}

}  // namespace

Result<PartFile> PartFile::Create(const std::string& destination) {
  const std::string prefix = destination + ".part-" + std::to_string(GetCurrentProcessId()) + "-";
  for (int attempt = 0;; ++attempt) {
    std::string temp = prefix + std::to_string(g_sequence.fetch_add(1));
    // CREATE_NEW refuses an existing name, and share mode 0 keeps others from opening the file
    // while the handle is open.
    HANDLE h = CreateFileW(Wide(temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      return PartFile(destination, std::move(temp), reinterpret_cast<intptr_t>(h));
    }
    if (GetLastError() != ERROR_FILE_EXISTS || attempt == 100) return Fail(LastError("open", destination));
  }
}

PartFile::PartFile(std::string destination, std::string temp_path, intptr_t handle)
    : destination_(std::move(destination)), temp_path_(std::move(temp_path)), handle_(handle) {}

PartFile::PartFile(PartFile&& other) noexcept
    : destination_(std::move(other.destination_)),
      temp_path_(std::move(other.temp_path_)),
      handle_(other.handle_),
      done_(other.done_) {
  other.handle_ = -1;
  other.done_ = true;
}

PartFile::~PartFile() { Discard(); }

Status PartFile::Write(const uint8_t* data, size_t size) {
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  while (size > 0) {
    // WriteFile takes a 32-bit count, and a plain cast would turn 4 GiB into 0. Pieces of at most
    // 1 GiB avoid that, so 2.5 GiB goes out as 1, 1 and 0.5.
    const DWORD piece = static_cast<DWORD>(size > (1u << 30) ? (1u << 30) : size);
    DWORD written = 0;
    if (!WriteFile(h, data, piece, &written, nullptr)) return Fail(LastError("write", destination_));
    data += written;
    size -= written;
  }
  return {};
}

Status PartFile::Commit(std::optional<uint32_t>) {
  // The handle shares nothing, so the move would fail while it is open. Permission bits are
  // ignored here.
  CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
  // Fails on a read-only destination and on one another program holds
  // open, which then keeps its content.
  if (!MoveFileExW(Wide(temp_path_).c_str(), Wide(destination_).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    Error error = LastError("rename", destination_);
    Discard();
    return Fail(std::move(error));
  }
  done_ = true;
  return {};
}

void PartFile::Discard() {
  if (handle_ != -1) {
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = -1;
  }
  if (!done_) {
    DeleteFileW(Wide(temp_path_).c_str());
    done_ = true;
  }
}

Status CheckWritable(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
    // The attribute query succeeded and left no error code, so one is set for LastError to pick
    // up.
    SetLastError(ERROR_ACCESS_DENIED);
    return Fail(LastError("open", path));
  }
  return {};
}

}  // namespace tf
