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

// Symbolic links and junctions count as links and are never followed.
// Other reparse points (deduplicated or cloud files) are ordinary entries.
FileType TypeFromAttributes(DWORD attributes, DWORD reparse_tag) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
      (reparse_tag == IO_REPARSE_TAG_SYMLINK || reparse_tag == IO_REPARSE_TAG_MOUNT_POINT)) {
    return FileType::kSymlink;
  }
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
    const FileType type = TypeFromAttributes(data.dwFileAttributes, data.dwReserved0);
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
  // The root's reparse tag needs a directory listing of the root itself.
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileExW(Widen(root).c_str(), FindExInfoBasic, &data,
                                 FindExSearchNameMatch, nullptr, 0);
  const DWORD attributes = GetFileAttributesW(Widen(root).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (find != INVALID_HANDLE_VALUE) FindClose(find);
    return;
  }
  DWORD tag = 0;
  if (find != INVALID_HANDLE_VALUE) {
    tag = data.dwReserved0;
    FindClose(find);
  } else if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    return;  // a link we can't tell apart: never follow it
  }
  if (TypeFromAttributes(attributes, tag) != FileType::kDirectory) return;
  if (!visit(DirEntry{root, LastElement(root), FileType::kDirectory})) return;
  std::string path = root;
  WalkChildren(path, visit);
}

}  // namespace tf::platform
