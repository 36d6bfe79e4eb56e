#include "platform/beneath.h"

#include <errno.h>
#include <stdio.h>  // RENAME_NOREPLACE
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "platform/fs_posix.h"
#include "platform/path_limits.h"

#if defined(__linux__) && defined(SYS_openat2) && __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#define TF_HAVE_OPENAT2 1
#endif

namespace tf::platform {

class DirHandle {
 public:
  explicit DirHandle(int fd) : fd_(fd) {}
  ~DirHandle() { ::close(fd_); }
  DirHandle(const DirHandle&) = delete;
  DirHandle& operator=(const DirHandle&) = delete;
  int fd() const { return fd_; }

 private:
  const int fd_;
};

namespace {

// Directories on the way are held open only to be walked through and to
// be the base of the final call.
constexpr int kDirFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

std::atomic<bool> g_openat2_missing{false};
std::atomic<bool> g_openat2_enabled{true};

// openat2 with links refused on the whole way and no escape from `dir`;
// -1 with errno ENOSYS where the kernel (or a sandbox) doesn't offer it.
int OpenBeneathAt(int dir, const char* relative, int flags) {
#ifdef TF_HAVE_OPENAT2
  if (g_openat2_enabled.load(std::memory_order_relaxed) &&
      !g_openat2_missing.load(std::memory_order_relaxed)) {
    open_how how{};
    how.flags = static_cast<uint64_t>(flags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    // EAGAIN: a rename raced with the lookup; the kernel asks to try again.
    for (int attempt = 0; attempt < 8; ++attempt) {
      const int fd = static_cast<int>(::syscall(SYS_openat2, dir, relative, &how, sizeof how));
      if (fd >= 0) return fd;
      if (errno != EAGAIN && errno != EINTR) break;
    }
    // Some sandboxes answer an unknown call with EPERM.
    if (errno != ENOSYS && errno != EPERM) return -1;
    g_openat2_missing.store(true, std::memory_order_relaxed);
  }
#else
  (void)dir;
  (void)relative;
  (void)flags;
#endif
  errno = ENOSYS;
  return -1;
}

std::string Joined(const std::string& folder, std::string_view relative) {
  std::string path = folder;
  if (!path.empty() && path.back() != '/') path.push_back('/');
  path += relative;
  return path;
}

Error LinkOnTheWay(const std::string& path) {
  return Error{ErrorCode::kRefused, "open " + path + ": a link, which is not followed below the folder",
               ELOOP};
}

// Opens the directories `dirs` (relative, "/" between elements) below
// `root` one element at a time, never through a link, making missing ones
// when `create` is set. Gives a new handle.
Result<int> WalkDirectories(int root, const std::string& folder, std::string_view dirs, bool create,
                            uint32_t mode) {
  int current = root;
  const auto release = [&] {
    if (current != root) ::close(current);
  };
  size_t start = 0;
  while (start < dirs.size()) {
    size_t end = dirs.find('/', start);
    if (end == std::string_view::npos) end = dirs.size();
    const std::string element(dirs.substr(start, end - start));
    const std::string path = Joined(folder, dirs.substr(0, end));
    start = end + 1;
    if (element.empty() || element == ".") continue;
    int next = ::openat(current, element.c_str(), kDirFlags | O_NOFOLLOW);
    if (next < 0 && errno == ENOENT && create) {
      if (::mkdirat(current, element.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
        const int err = errno;
        release();
        return Fail(OsError("mkdir", path, err));
      }
      next = ::openat(current, element.c_str(), kDirFlags | O_NOFOLLOW);
    }
    if (next < 0) {
      const int err = errno;
      struct stat st;
      const bool is_link = err == ELOOP || (err == ENOTDIR && ::fstatat(current, element.c_str(), &st,
                                                                         AT_SYMLINK_NOFOLLOW) == 0 &&
                                            S_ISLNK(st.st_mode));
      release();
      if (is_link) return Fail(LinkOnTheWay(path));
      return Fail(OsError(create ? "mkdir" : "open", path, err));
    }
    release();
    current = next;
  }
  if (current == root) {
    current = ::openat(root, ".", kDirFlags);
    if (current < 0) return Fail(OsError("open", folder, errno));
  }
  return current;
}

// The directory part of `relative` and its last element.
std::pair<std::string_view, std::string_view> SplitLast(std::string_view relative) {
  const size_t slash = relative.rfind('/');
  if (slash == std::string_view::npos) return {std::string_view(), relative};
  return {relative.substr(0, slash), relative.substr(slash + 1)};
}

// The directories `dirs` below `root`, opened without following a link:
// in one call where the kernel can, else element by element (which also
// makes missing ones and names the element that failed).
Result<int> OpenDirectories(int root, const std::string& folder, std::string_view dirs, bool create,
                            uint32_t mode) {
  const std::string wanted(dirs);
  const int fd = OpenBeneathAt(root, wanted.c_str(), kDirFlags);
  if (fd >= 0) return fd;
  return WalkDirectories(root, folder, dirs, create, mode);
}

}  // namespace

intptr_t BeneathEntry::dir() const { return dir_ ? dir_->fd() : -1; }

intptr_t BeneathRoot::handle() const { return dir_ ? dir_->fd() : -1; }

Result<BeneathRoot> BeneathRoot::Open(const std::string& folder, bool create, uint32_t mode) {
  const char* name = folder.empty() ? "." : folder.c_str();
  int fd = ::open(name, kDirFlags);
  if (fd < 0 && errno == ENOENT && create) {
    TF_TRY(CreateDirectories(folder, mode));
    fd = ::open(name, kDirFlags);
  }
  if (fd < 0) return Fail(OsError(create ? "mkdir" : "open", folder, errno));
  BeneathRoot root;
  root.dir_ = std::make_shared<const DirHandle>(fd);
  root.folder_ = folder;
  return root;
}

Result<BeneathEntry> BeneathRoot::Entry(std::string_view relative, bool create, uint32_t mode) const {
  // A name too long for any directory is found before the first folder of
  // the path is made, so a refused path leaves nothing behind.
  if (create) TF_TRY(CheckPathFits(Joined(folder_, relative)));
  const auto [dirs, name] = SplitLast(relative);
  BeneathEntry entry;
  if (dirs.empty()) {
    entry.dir_ = dir_;
  } else {
    TF_TRY_ASSIGN(const auto fd, OpenDirectories(dir_->fd(), folder_, dirs, create, mode));
    entry.dir_ = std::make_shared<const DirHandle>(fd);
  }
  entry.name_ = name;
  entry.path_ = Joined(folder_, relative);
  return entry;
}

Result<FileStatus> StatEntry(const BeneathEntry& entry, bool follow) {
  struct stat st;
  if (::fstatat(static_cast<int>(entry.dir()), entry.name().c_str(), &st,
                follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
    return Fail(OsError(follow ? "stat" : "lstat", entry.path(), errno));
  }
  return FromStat(st);
}

Status RemoveEntry(const BeneathEntry& entry) {
  return RemoveAt(static_cast<int>(entry.dir()), entry.name().c_str(), entry.path());
}

Status RenameEntry(const BeneathEntry& from, const BeneathEntry& to) {
  if (::renameat(static_cast<int>(from.dir()), from.name().c_str(), static_cast<int>(to.dir()),
                 to.name().c_str()) != 0) {
    return Fail(OsError("rename " + from.path(), to.path(), errno));
  }
  return {};
}

Result<bool> RenameEntryIfFree(const BeneathEntry& from, const BeneathEntry& to) {
  const int from_dir = static_cast<int>(from.dir());
  const int to_dir = static_cast<int>(to.dir());
#ifdef __linux__
  // One step, so nothing can come between the test and the move.
  if (::syscall(SYS_renameat2, from_dir, from.name().c_str(), to_dir, to.name().c_str(),
                RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS) {
    return Fail(OsError("rename " + from.path(), to.path(), errno));
  }
  // A file system without the flag: test, then move.
#endif
  struct stat st;
  if (::fstatat(to_dir, to.name().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return false;
  if (errno != ENOENT) return Fail(OsError("stat", to.path(), errno));
  if (::renameat(from_dir, from.name().c_str(), to_dir, to.name().c_str()) != 0) {
    return Fail(OsError("rename " + from.path(), to.path(), errno));
  }
  return true;
}

namespace {

Error RegularFileOpenError(int err, const std::string& path) {
  // O_NOFOLLOW (and openat2 for any link on the way) answers a link with
  // ELOOP.
  if (err == ELOOP) return LinkOnTheWay(path);
  return OsError("open", path, err);
}

Error NotARegularFile(const std::string& path) {
  return Error{ErrorCode::kInvalidArgument, "open " + path + ": not a regular file"};
}

// A regular file, or a failure that closes the handle: a pipe or a device
// is never read (it could block or never end).
Result<intptr_t> KeepIfRegular(int fd, const std::string& path, int64_t* size) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return Fail(OsError("stat", path, err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Fail(NotARegularFile(path));
  }
  if (size != nullptr) *size = st.st_size;
  return fd;
}

// Read-only, never blocking in the open, never following a link at the
// file itself.
constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

Result<intptr_t> OpenRegularFileBeneath(const BeneathRoot& root, std::string_view relative,
                                        const std::string& path, int64_t* size) {
  const std::string wanted(relative);
  int fd = OpenBeneathAt(static_cast<int>(root.handle()), wanted.c_str(), kReadFlags);
  if (fd < 0 && errno == ENOSYS) {
    TF_TRY_ASSIGN(const BeneathEntry entry, root.Entry(relative, false, 0));
    fd = ::openat(static_cast<int>(entry.dir()), entry.name().c_str(), kReadFlags);
  }
  if (fd < 0) return Fail(RegularFileOpenError(errno, path));
  return KeepIfRegular(fd, path, size);
}

Result<intptr_t> OpenRegularFile(const std::string& path, int64_t* size) {
  const int fd = ::open(path.c_str(), kReadFlags);
  if (fd < 0) return Fail(RegularFileOpenError(errno, path));
  return KeepIfRegular(fd, path, size);
}

void CloseFile(intptr_t handle) { ::close(static_cast<int>(handle)); }

#ifdef __linux__
void SetOpenat2Enabled(bool enabled) { g_openat2_enabled.store(enabled); }
#endif

}  // namespace tf::platform
