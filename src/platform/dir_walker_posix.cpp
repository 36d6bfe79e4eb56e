#include "platform/dir_walker.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tf::platform {
namespace {

FileType TypeFromMode(mode_t mode) {
  if (S_ISREG(mode)) return FileType::kRegular;
  if (S_ISDIR(mode)) return FileType::kDirectory;
  if (S_ISLNK(mode)) return FileType::kSymlink;
  return FileType::kOther;
}

// The type readdir reports, or an lstat of the entry where the file system
// leaves it unknown. False when the entry can't be examined.
bool EntryType(int dir_fd, const dirent& entry, FileType* type) {
  switch (entry.d_type) {
    case DT_REG: *type = FileType::kRegular; return true;
    case DT_DIR: *type = FileType::kDirectory; return true;
    case DT_LNK: *type = FileType::kSymlink; return true;
    case DT_UNKNOWN: break;
    default: *type = FileType::kOther; return true;
  }
  struct stat st;
  if (::fstatat(dir_fd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  *type = TypeFromMode(st.st_mode);
  return true;
}

bool IsDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Visits the entries of the open directory `dir_fd` (which it takes over),
// whose path is `path`. Subdirectories are opened relative to their parent
// with O_NOFOLLOW, so a directory swapped for a link mid-walk is not entered.
void WalkChildren(int dir_fd, std::string& path, const DirVisitor& visit) {
  DIR* dir = ::fdopendir(dir_fd);
  if (dir == nullptr) {
    ::close(dir_fd);
    return;
  }
  const size_t base_len = path.size();
  const bool needs_separator = base_len > 0 && path.back() != '/';
  // A read error ends this directory; what was read before stays walked.
  while (const dirent* entry = ::readdir(dir)) {
    if (IsDotOrDotDot(entry->d_name)) continue;
    FileType type;
    if (!EntryType(::dirfd(dir), *entry, &type)) continue;
    path.resize(base_len);
    if (needs_separator) path.push_back('/');
    const size_t name_at = path.size();
    path += entry->d_name;
    const bool descend = visit(DirEntry{path, std::string_view(path).substr(name_at), type});
    if (descend && type == FileType::kDirectory) {
      const int child = ::openat(::dirfd(dir), entry->d_name,
                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) WalkChildren(child, path, visit);
    }
  }
  path.resize(base_len);
  ::closedir(dir);
}

std::string_view LastElement(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

void WalkDirectory(const std::string& root, const DirVisitor& visit) {
  // The root is what the caller named, link or not; everything below it
  // is opened with O_NOFOLLOW.
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  if (!visit(DirEntry{root, LastElement(root), FileType::kDirectory})) {
    ::close(fd);
    return;
  }
  std::string path = root;
  WalkChildren(fd, path, visit);
}

}  // namespace tf::platform
