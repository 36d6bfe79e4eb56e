#include "platform/process.h"

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/utf16.h"

namespace tf::platform {
namespace {

// Builds an Error reading "op what: reason", with the raw code kept beside it.
// ERROR_INVALID_PARAMETER counts as not found because OpenProcess reports a pid that names no
// process that way.
Error WindowsError(std::string_view op, std::string_view what, DWORD code) {
  char* text = nullptr;
  ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  // The system allocates the text itself and leaves the pointer null when it has no message for
  // the code. The reason is then the bare number, such as "error 1234".
  std::string reason = text != nullptr ? text : "error " + std::to_string(code);
  if (text != nullptr) ::LocalFree(text);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
  const ErrorCode kind = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
                                 code == ERROR_INVALID_PARAMETER
                             ? ErrorCode::kNotFound
                         : code == ERROR_ACCESS_DENIED ? ErrorCode::kAccessDenied
                                                       : ErrorCode::kOther;
  return Error{kind, std::string(op) + " " + std::string(what) + ": " + reason, static_cast<int>(code)};
}

bool IsFile(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(OsPath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Empty pieces are skipped, so "a;;b;" gives "a" and "b". At the last piece `end` becomes the
// list's size and `start` moves one past it, which ends the loop.
std::vector<std::string> Split(std::string_view list, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(separator, start);
    if (end == std::string_view::npos) end = list.size();
    if (end > start) parts.emplace_back(list.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string Lower(std::string text) {
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // the bytes of non-ASCII UTF-8 text can be.
  for (char& c : text) c = static_cast<char>(::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::vector<std::string> ExecutableExtensions() {
  const char* pathext = ::getenv("PATHEXT");
  std::vector<std::string> extensions = Split(pathext != nullptr ? pathext : "", ';');
  // Covers both an unset PATHEXT and one holding nothing but separators.
  if (extensions.empty()) extensions = {".com", ".exe", ".bat", ".cmd"};
  // Lower case is required here, since FindWithExtensions compares these with a lowered copy of
  // the name.
  for (std::string& extension : extensions) extension = Lower(extension);
  return extensions;
}

/// `base` itself when it already ends in an executable extension, else
/// `base` with each extension appended.
std::optional<std::string> FindWithExtensions(const std::string& base,
                                              const std::vector<std::string>& extensions) {
  const std::string lower = Lower(base);
  // The name as given wins over any name with something appended: "tool.exe" is tried before
  // "tool.exe.com". A file that exists without an executable extension is not accepted, so
  // "tool.v2" can only be found as "tool.v2.exe" or the like.
  for (const std::string& extension : extensions) {
    if (lower.ends_with(extension) && IsFile(base)) return base;
  }
  for (const std::string& extension : extensions) {
    if (IsFile(base + extension)) return base + extension;
  }
  return std::nullopt;
}

}  // namespace

Status WaitForProcessExit(int32_t pid) {
  // Waiting for our own process would never return. The sign is tested first, as a negative pid
  // would turn into a large DWORD.
  if (pid <= 0 || static_cast<DWORD>(pid) == ::GetCurrentProcessId()) {
    return Fail(ErrorCode::kInvalidArgument, "cannot wait for process " + std::to_string(pid));
  }
  // SYNCHRONIZE is the right the wait needs. The open handle ties the wait to this very process,
  // even if its pid is given out again after it ends.
  HANDLE process = ::OpenProcess(STANDARD_RIGHTS_READ | PROCESS_QUERY_INFORMATION | SYNCHRONIZE,
                                 FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return Fail(WindowsError("open process", std::to_string(pid), ::GetLastError()));
  const DWORD outcome = ::WaitForSingleObject(process, INFINITE);
  // Read before CloseHandle, which may overwrite it; it has meaning only when the wait failed.
  const DWORD error = ::GetLastError();
  ::CloseHandle(process);
  if (outcome == WAIT_FAILED) return Fail(WindowsError("wait for process", std::to_string(pid), error));
  return {};
}

Result<std::string> FindProgram(const std::string& name, std::string_view search_path) {
  if (name.empty()) return Fail(ErrorCode::kInvalidArgument, "empty program name");
  const std::vector<std::string> extensions = ExecutableExtensions();
  // A name with a separator or a drive colon is a path already, so neither the working directory
  // nor `search_path` is searched for it.
  if (name.find_first_of("\\/:") != std::string::npos) {
    if (auto found = FindWithExtensions(name, extensions)) return *found;
    return Fail(ErrorCode::kNotFound, name + ": file does not exist");
  }
  // The platform's own order: the working directory first, then PATH.
  if (auto found = FindWithExtensions(".\\" + name, extensions)) return *found;
  // Directories are tried in list order with all extensions in each, so "tool.cmd" in the first
  // directory beats "tool.exe" in the second.
  for (const std::string& dir : Split(search_path, ';')) {
    if (auto found = FindWithExtensions(dir + "\\" + name, extensions)) return *found;
  }
  return Fail(ErrorCode::kNotFound, name + ": executable file not found in %PATH%");
}

Status StartDetachedProcess(const std::string& path) {
  const char* path_env = ::getenv("PATH");
  TF_TRY_ASSIGN(const std::string program,
                FindProgram(path, path_env != nullptr ? path_env : ""));

  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE null_in = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inheritable, OPEN_EXISTING, 0, nullptr);
  HANDLE null_out = ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inheritable, OPEN_EXISTING, 0, nullptr);
  // Only the null-device handles are passed on: a plain inheriting start
  // would hand over every inheritable handle we hold, a launcher's output
  // pipe among them, and the launcher would see our output end only when
  // this program ends.
  HANDLE passed[] = {null_in, null_out};
  SIZE_T list_size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::vector<char> list_memory(list_size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory.data());
  const bool listed = ::InitializeProcThreadAttributeList(attributes, 1, 0, &list_size) != FALSE;
  const bool attributes_ready =
      listed && ::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, passed,
                                            sizeof passed, nullptr, nullptr) != FALSE;

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = null_in;
  startup.StartupInfo.hStdOutput = null_out;
  startup.StartupInfo.hStdError = null_out;
  startup.lpAttributeList = attributes;

  // The command line is the program name alone, quoted.
  std::wstring command_line = L"\"" + Utf16(path) + L"\"";
  PROCESS_INFORMATION started{};
  const BOOL ok =
      attributes_ready &&
      ::CreateProcessW(OsPath(program).c_str(), command_line.data(), nullptr, nullptr, TRUE,
                       CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                       &startup.StartupInfo, &started);
  const DWORD error = ::GetLastError();
  if (listed) ::DeleteProcThreadAttributeList(attributes);
  if (null_in != INVALID_HANDLE_VALUE) ::CloseHandle(null_in);
  if (null_out != INVALID_HANDLE_VALUE) ::CloseHandle(null_out);
  if (!ok) return Fail(WindowsError("start", program, error));
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  return {};
}

}  // namespace tf::platform
