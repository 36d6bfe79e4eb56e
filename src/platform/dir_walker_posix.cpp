#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dir_walker_os.h"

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

}  // namespace

const char kWalkSeparator = '/';

bool IsWalkSeparator(char c) { return c == '/'; }

// The directory's descriptor, turned into a stream when it is first read:
// a root that is never descended into is never listed.
struct OsDirectory::Handle {
  explicit Handle(int open_fd) : fd(open_fd) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  int fd;
  DIR* dir = nullptr;
  ~Handle() {
    if (dir != nullptr) {
      ::closedir(dir);
    } else {
      ::close(fd);
    }
  }
};

OsDirectory::OsDirectory(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
OsDirectory::~OsDirectory() = default;

std::unique_ptr<OsDirectory> OsDirectory::OpenRoot(const std::string& path) {
  // The root is what the caller named, link or not; everything below it
  // is opened with O_NOFOLLOW.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::unique_ptr<OsDirectory>(new OsDirectory(std::make_unique<Handle>(fd)));
}

std::unique_ptr<OsDirectory> OsDirectory::OpenChild(const std::string& /*path*/,
                                                    std::string_view name) {
  // Opened relative to its parent with O_NOFOLLOW, so a directory swapped
  // for a link mid-walk is not entered.
  const int parent = handle_->dir != nullptr ? ::dirfd(handle_->dir) : handle_->fd;
  const std::string child_name(name);
  const int fd =
      ::openat(parent, child_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::unique_ptr<OsDirectory>(new OsDirectory(std::make_unique<Handle>(fd)));
}

bool OsDirectory::Read(std::string* name, FileType* type) {
  Handle& h = *handle_;
  if (h.dir == nullptr) {
    h.dir = ::fdopendir(h.fd);
    if (h.dir == nullptr) return false;
  }
  while (const dirent* found = ::readdir(h.dir)) {
    if (IsDotOrDotDot(found->d_name)) continue;
    if (!EntryType(::dirfd(h.dir), *found, type)) continue;
    *name += found->d_name;
    return true;
  }
  return false;
}

}  // namespace tf::platform
