#include "platform/dir_walker.h"

#include <windows.h>

#include <string>

namespace tf::platform {
namespace {

std::wstring Widen(std::string_view text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                    nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

std::string Narrow(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string narrow(static_cast<size_t>(n - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), n, nullptr, nullptr);
  return narrow;
}

// Reparse points (symbolic links, junctions) count as links and are never
// followed.
FileType TypeFromAttributes(DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return FileType::kSymlink;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return FileType::kDirectory;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return FileType::kOther;
  return FileType::kRegular;
}

bool IsDotOrDotDot(const wchar_t* name) {
  return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

bool EndsWithSeparator(const std::string& path) {
  return !path.empty() && (path.back() == '\\' || path.back() == '/');
}

void WalkChildren(std::string& path, const DirVisitor& visit) {
  const size_t base_len = path.size();
  std::string pattern = path;
  if (!EndsWithSeparator(pattern)) pattern.push_back('\\');
  pattern.push_back('*');
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileExW(Widen(pattern).c_str(), FindExInfoBasic, &data,
                                 FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    if (IsDotOrDotDot(data.cFileName)) continue;
    const FileType type = TypeFromAttributes(data.dwFileAttributes);
    path.resize(base_len);
    if (!EndsWithSeparator(path)) path.push_back('\\');
    const size_t name_at = path.size();
    path += Narrow(data.cFileName);
    const bool descend = visit(DirEntry{path, std::string_view(path).substr(name_at), type});
    if (descend && type == FileType::kDirectory) WalkChildren(path, visit);
  } while (FindNextFileW(find, &data));
  path.resize(base_len);
  FindClose(find);
}

std::string_view LastElement(std::string_view path) {
  const size_t sep = path.find_last_of("\\/");
  return sep == std::string_view::npos ? path : path.substr(sep + 1);
}

}  // namespace

void WalkDirectory(const std::string& root, const DirVisitor& visit) {
  const DWORD attributes = GetFileAttributesW(Widen(root).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  if (TypeFromAttributes(attributes) != FileType::kDirectory) return;
  if (!visit(DirEntry{root, LastElement(root), FileType::kDirectory})) return;
  std::string path = root;
  WalkChildren(path, visit);
}

}  // namespace tf::platform
