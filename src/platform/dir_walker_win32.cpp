#include <windows.h>

#include <string>

#include "platform/dir_walker_os.h"
#include "platform/fs_win32.h"
#include "platform/utf16.h"

namespace tf::platform {
namespace {

bool IsDotOrDotDot(const wchar_t* name) {
  return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

}  // namespace

const char kWalkSeparator = '\\';

bool IsWalkSeparator(char c) { return c == '\\' || c == '/'; }

// A directory is listed by its path; the search starts when it is first
// read, so a root that is never descended into is never listed.
struct OsDirectory::Handle {
  explicit Handle(std::string dir_path) : path(std::move(dir_path)) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (find != INVALID_HANDLE_VALUE) FindClose(find);
  }
  std::string path;
  HANDLE find = INVALID_HANDLE_VALUE;
  bool started = false;
  WIN32_FIND_DATAW data{};
};

OsDirectory::OsDirectory(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
OsDirectory::~OsDirectory() = default;

std::unique_ptr<OsDirectory> OsDirectory::OpenRoot(const std::string& path) {
  // The root is what the caller named: a directory link or junction there
  // is followed (listing "root\\*" goes through it); links below it never
  // are, as the walk only descends into entries of directory type.
  const DWORD attributes = GetFileAttributesW(OsPath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return nullptr;
  }
  return std::unique_ptr<OsDirectory>(new OsDirectory(std::make_unique<Handle>(path)));
}

std::unique_ptr<OsDirectory> OsDirectory::OpenChild(const std::string& path,
                                                    std::string_view /*name*/) {
  return std::unique_ptr<OsDirectory>(new OsDirectory(std::make_unique<Handle>(path)));
}

bool OsDirectory::Read(std::string* name, FileType* type) {
  Handle& h = *handle_;
  for (;;) {
    if (!h.started) {
      h.started = true;
      std::string pattern = h.path;
      if (pattern.empty() || !IsWalkSeparator(pattern.back())) pattern.push_back('\\');
      pattern.push_back('*');
      h.find = FindFirstFileExW(OsPath(pattern).c_str(), FindExInfoBasic, &h.data,
                                FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
      if (h.find == INVALID_HANDLE_VALUE) return false;
    } else if (h.find == INVALID_HANDLE_VALUE || !FindNextFileW(h.find, &h.data)) {
      return false;
    }
    if (IsDotOrDotDot(h.data.cFileName)) continue;
    *type = FileTypeFromAttributes(h.data.dwFileAttributes, h.data.dwReserved0);
    *name += Utf8(h.data.cFileName);
    return true;
  }
}

}  // namespace tf::platform
