#include <windows.h>

#include <cstdint>
#include <cwchar>

#include "platform/exclusive_lock.h"
#include "platform/fs.h"
#include "platform/utf16.h"

namespace tf::platform {
namespace {

Error Busy(const std::string& what) {
  return Error{ErrorCode::kBusy, "lock " + what + ": held by another process"};
}

// The name of a folder's lock: its full path in upper case (Windows names
// are case-insensitive), hashed to fit the 260 characters a name may have.
// Two 64-bit FNV-1a hashes with different starts: a collision would only
// keep two folders from being updated at once.
std::wstring FolderLockName(const std::string& folder, const wchar_t* space) {
  const std::wstring wide = Utf16(folder);
  std::wstring full(MAX_PATH, L'\0');
  DWORD n = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (n >= full.size()) {
    full.resize(n);
    n = GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
  }
  full.resize(n == 0 ? 0 : n);
  if (n == 0) full = wide;
  while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
  if (!full.empty()) CharUpperBuffW(full.data(), static_cast<DWORD>(full.size()));
  uint64_t a = 14695981039346656037ull;
  uint64_t b = 1099511628211ull * 31;
  for (const wchar_t c : full) {
    a = (a ^ static_cast<uint16_t>(c)) * 1099511628211ull;
    b = (b ^ static_cast<uint16_t>(c)) * 1099511628211ull;
  }
  wchar_t name[96];
  std::swprintf(name, 96, L"%ls\\tallyforge-folder-%016llx%016llx", space,
                static_cast<unsigned long long>(a), static_cast<unsigned long long>(b));
  return name;
}

}  // namespace

void ExclusiveLock::Release() {
  if (handle_ == -1) return;
  const HANDLE handle = reinterpret_cast<HANDLE>(handle_);
  // A lock file goes by itself when its handle closes (delete on close);
  // a folder's lock is a count of one, given back.
  if (file_.empty()) ReleaseSemaphore(handle, 1, nullptr);
  CloseHandle(handle);
  handle_ = -1;
}

Result<ExclusiveLock> LockFile(const std::string& path) {
  const std::wstring wide = OsPath(path);
  // Shared with nobody, so a second taker fails, and nobody can remove it
  // while it is held; the OS removes it when the handle closes, the
  // process's end included.
  for (int attempt = 0;; ++attempt) {
    const HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0,
                                      nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      return ExclusiveLock(reinterpret_cast<intptr_t>(handle), path);
    }
    const DWORD err = GetLastError();
    if (err == ERROR_SHARING_VIOLATION) return Fail(Busy(path));
    // Access is denied for a moment while the last holder's file is being
    // removed; a file that stays so is really out of reach.
    if (err != ERROR_ACCESS_DENIED || attempt == 50) {
      return Fail(OsError("open", path, static_cast<int>(err)));
    }
    Sleep(10);
  }
}

Result<ExclusiveLock> LockFolder(const std::string& folder) {
  // A semaphore, not a mutex: a mutex lets its owning thread in again, and
  // a count of one keeps out every second taker, this process included.
  // The OS drops it with the last handle, so a holder that dies frees it.
  HANDLE handle = CreateSemaphoreW(nullptr, 1, 1, FolderLockName(folder, L"Global").c_str());
  if (handle == nullptr && GetLastError() == ERROR_ACCESS_DENIED) {
    // Without the right to the machine-wide names: this session's.
    handle = CreateSemaphoreW(nullptr, 1, 1, FolderLockName(folder, L"Local").c_str());
  }
  if (handle == nullptr) {
    return Fail(OsError("lock", folder, static_cast<int>(GetLastError())));
  }
  if (WaitForSingleObject(handle, 0) != WAIT_OBJECT_0) {
    CloseHandle(handle);
    return Fail(Busy(folder));
  }
  return ExclusiveLock(reinterpret_cast<intptr_t>(handle), "");
}

}  // namespace tf::platform
