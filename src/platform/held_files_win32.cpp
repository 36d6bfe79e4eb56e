/*
 * Recognises the errors of a file held open and names the processes behind them. FileHolders makes
 * each path absolute with FullPath, asks the Restart Manager for the processes, then labels each
 * through ImageName. Failing to find out is no error: the answer is just "".
 */
#include "platform/held_files.h"

#include <windows.h>
// After windows.h, which it needs.
#include <restartmanager.h>

#include "platform/utf16.h"

namespace tf::platform {
namespace {

// The name of a process's image file ("game.exe"), or "" when the process
// can't be asked.
std::string ImageName(DWORD pid) {
  const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return "";
  wchar_t buffer[MAX_PATH * 4];
  DWORD size = static_cast<DWORD>(std::size(buffer));
  const bool ok = QueryFullProcessImageNameW(process, 0, buffer, &size) != 0;
  CloseHandle(process);
  if (!ok) return "";
  const std::wstring_view path(buffer, size);
  // Without a separator find_last_of gives npos, and npos + 1 is 0, so the whole text is kept.
  return Utf8(path.substr(path.find_last_of(L"\\/") + 1));
}

// The first call counts the terminating zero and the second does not: "C:\a" gives 5, then 4. If
// either fails or the path has outgrown the buffer, the path is used as it was.
std::wstring FullPath(const std::string& path) {
  const std::wstring wide = OsPath(path);
  const DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0) return wide;
  std::wstring full(n, L'\0');
  const DWORD written = GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
  if (written == 0 || written >= n) return wide;
  full.resize(written);
  return full;
}

}  // namespace

bool IsHeldOpen(const Error& error) {
  const auto err = static_cast<DWORD>(error.sys_errno);
  // Missing permission also gives ERROR_ACCESS_DENIED, so such a failure is retried as well.
  return err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION ||
         err == ERROR_ACCESS_DENIED;
}

std::string FileHolders(const std::vector<std::string>& paths) {
  // The Restart Manager knows which processes have a file open.
  DWORD session = 0;
  wchar_t key[CCH_RM_SESSION_KEY + 1] = {};
  if (RmStartSession(&session, 0, key) != ERROR_SUCCESS) return "";
  std::vector<std::wstring> wide;
  std::vector<LPCWSTR> names;
  for (const std::string& path : paths) wide.push_back(FullPath(path));
  // A separate loop, because growing wide can move its strings and leave earlier pointers
  // dangling.
  for (const std::wstring& name : wide) names.push_back(name.c_str());
  std::vector<RM_PROCESS_INFO> found;
  UINT count = 0;
  if (RmRegisterResources(session, static_cast<UINT>(names.size()), names.data(), 0, nullptr, 0,
                          nullptr) == ERROR_SUCCESS) {
    // The list can grow between asking for its size and reading it.
    for (int tries = 0; tries < 4; ++tries) {
      UINT needed = 0;
      // Goes in as the room in found and comes back as the entries filled. The first round offers
      // none, just to learn the size.
      count = static_cast<UINT>(found.size());
      DWORD reasons = 0;
      const DWORD status = RmGetList(session, &needed, &count, found.data(), &reasons);
      if (status == ERROR_SUCCESS) break;
      // After a failure no entry may be used, so the list below stays empty unless a later round
      // succeeds.
      count = 0;
      if (status != ERROR_MORE_DATA) break;
      found.resize(needed);
    }
  }
  RmEndSession(session);

  std::string holders;
  for (UINT i = 0; i < count && i < found.size(); ++i) {
    const DWORD pid = found[i].Process.dwProcessId;
    std::string name = ImageName(pid);
    if (name.empty()) name = Utf8(found[i].strAppName);
    if (!holders.empty()) holders += ", ";
    holders += name + " (" + std::to_string(pid) + ")";
  }
  return holders;
}

}  // namespace tf::platform
