/*
 * Walks a tree depth-first by path: WalkDirectory checks and presents the root, then WalkChildren
 * lists a directory and calls itself for subdirectories the visitor accepts, keeping its own find
 * handle open meanwhile. All levels share one path string, which each call extends per entry and
 * cuts back to its starting length before it returns.
 */
#include "platform/dir_walker.h"

#include <windows.h>

#include <string>

#include "platform/fs_win32.h"
#include "platform/utf16.h"

namespace tf::platform {
namespace {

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
  HANDLE find = FindFirstFileExW(OsPath(pattern).c_str(), FindExInfoBasic, &data,
                                 FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    if (IsDotOrDotDot(data.cFileName)) continue;
    // For a reparse point, dwReserved0 holds the reparse tag, which the attributes alone don't
    // tell.
    const FileType type = FileTypeFromAttributes(data.dwFileAttributes, data.dwReserved0);
    // Drops the previous entry's name: from base "C:\a", "C:\a\x" shrinks to "C:\a" before "\y" is
    // added, and name_at is 5.
    path.resize(base_len);
    if (!EndsWithSeparator(path)) path.push_back('\\');
    const size_t name_at = path.size();
    path += Utf8(data.cFileName);
    const bool descend = visit(DirEntry{path, std::string_view(path).substr(name_at), type});
    // The type is tested too, so a visitor returning true for a link doesn't lead the walk through
    // it.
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
  // The root is what the caller named: a directory link or junction there
  // is followed (listing "root\\*" goes through it); links below it never
  // are.
  const DWORD attributes = GetFileAttributesW(OsPath(root).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return;
  if (!visit(DirEntry{root, LastElement(root), FileType::kDirectory})) return;
  std::string path = root;
  WalkChildren(path, visit);
}

}  // namespace tf::platform
