#include "platform/dir_walker.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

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

std::string_view LastElement(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

struct DirWalk::State {
  enum class Phase { kRoot, kRootShown, kBelow };
  // A directory being read: its stream and the length of its path.
  struct Level {
    DIR* dir;
    size_t path_len;
  };
  Phase phase = Phase::kRoot;
  int root_fd = -1;  // until the root is descended into or passed
  std::vector<Level> levels;
  std::string path;
  DirEntry entry{};
  int parent_fd = -1;  // the directory that holds the last entry
  size_t name_at = 0;  // where the last entry's name starts in `path`
  bool last_is_dir = false;

  ~State() {
    if (root_fd >= 0) ::close(root_fd);
    for (Level& level : levels) ::closedir(level.dir);
  }

  void Push(int fd) {
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      ::close(fd);
      return;
    }
    levels.push_back({dir, path.size()});
  }
};

DirWalk::DirWalk(const std::string& root) : state_(std::make_unique<State>()) {
  // The root is what the caller named, link or not; everything below it
  // is opened with O_NOFOLLOW.
  state_->root_fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  state_->path = root;
}

DirWalk::~DirWalk() = default;

const DirEntry* DirWalk::Next() {
  State& s = *state_;
  s.last_is_dir = false;
  switch (s.phase) {
    case State::Phase::kRoot:
      if (s.root_fd < 0) {
        s.phase = State::Phase::kBelow;
        return nullptr;
      }
      s.phase = State::Phase::kRootShown;
      s.last_is_dir = true;
      s.entry = DirEntry{s.path, LastElement(s.path), FileType::kDirectory};
      return &s.entry;
    case State::Phase::kRootShown:
      // The root was not descended into: nothing more to walk.
      ::close(s.root_fd);
      s.root_fd = -1;
      s.phase = State::Phase::kBelow;
      return nullptr;
    case State::Phase::kBelow:
      break;
  }
  // A read error ends a directory; what was read before stays walked.
  while (!s.levels.empty()) {
    State::Level& level = s.levels.back();
    const dirent* found = ::readdir(level.dir);
    if (found == nullptr) {
      ::closedir(level.dir);
      s.levels.pop_back();
      continue;
    }
    if (IsDotOrDotDot(found->d_name)) continue;
    FileType type;
    if (!EntryType(::dirfd(level.dir), *found, &type)) continue;
    s.path.resize(level.path_len);
    if (level.path_len > 0 && s.path.back() != '/') s.path.push_back('/');
    s.name_at = s.path.size();
    s.path += found->d_name;
    s.parent_fd = ::dirfd(level.dir);
    s.last_is_dir = type == FileType::kDirectory;
    s.entry = DirEntry{s.path, std::string_view(s.path).substr(s.name_at), type};
    return &s.entry;
  }
  return nullptr;
}

void DirWalk::Descend() {
  State& s = *state_;
  if (!s.last_is_dir) return;
  s.last_is_dir = false;
  if (s.phase == State::Phase::kRootShown) {
    s.phase = State::Phase::kBelow;
    const int fd = s.root_fd;
    s.root_fd = -1;
    s.Push(fd);
    return;
  }
  // Opened relative to its parent with O_NOFOLLOW, so a directory swapped
  // for a link mid-walk is not entered.
  const int child = ::openat(s.parent_fd, s.path.c_str() + s.name_at,
                             O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (child >= 0) s.Push(child);
}

}  // namespace tf::platform
