#include "platform/utf16.h"

#include <windows.h>

#include "base/utf8.h"

namespace tf::platform {
namespace {

// The plain API fails past MAX_PATH (260, terminator included); creating a
// directory already past 248, leaving room for an 8.3 file name.
constexpr size_t kPlainPathLimit = 248;

bool HasLongPathPrefix(std::wstring_view path) {
  return path.starts_with(L"\\\\?\\") || path.starts_with(L"\\\\.\\");
}

}  // namespace

std::wstring Utf16(std::string_view utf8) {
  if (utf8.empty()) return {};
  // The same test the key rules make, whatever this Windows version's
  // converter thinks of encoded surrogates or overlong forms.
  if (!utf8::IsValid(utf8)) return kNotUtf8;
  const int size = static_cast<int>(utf8.size());
  const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
  if (n <= 0) return kNotUtf8;
  std::wstring wide(static_cast<size_t>(n), L'\0');
  if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, wide.data(), n) != n) {
    return kNotUtf8;
  }
  return wide;
}

std::string Utf8(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int size = static_cast<int>(utf16.size());
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, text.data(), n, nullptr, nullptr);
  return text;
}

std::wstring OsPath(std::string_view utf8_path) {
  std::wstring path = Utf16(utf8_path);
  if (path.size() < kPlainPathLimit || HasLongPathPrefix(path)) return path;
  // The prefix turns off the OS's own clean-up of the path ("/", "..",
  // relative parts), so the path is made whole first.
  const DWORD n = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring full(n, L'\0');
  const DWORD written = ::GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
  if (written == 0 || written >= n) return path;
  full.resize(written);
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

}  // namespace tf::platform
