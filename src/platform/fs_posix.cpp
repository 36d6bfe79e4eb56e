/*
 * Carries out the file system services with direct POSIX calls. A failed call hands its errno to
 * OsError along with the path, while OsErrorCode and OsErrorText supply the code and the wording
 * for such a number. Stat and LinkStat both convert through FromStat, and Remove is RemoveAt
 * applied to the current directory. Only the umask is remembered between calls, so what was
 * learned about a path can be out of date by the time it is used.
 */
#include "base/ascii.h"
#include "platform/fs.h"
#include "platform/fs_testing.h"
#include "platform/stdio_file.h"
#include "platform/fs_os.h"
#include "platform/fs_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace tf::platform {

// Sockets, pipes and devices come out as kOther. A link shows up only in an lstat result, since
// stat has already followed it.
FileStatus FromStat(const struct stat& st) {
  FileStatus status;
  if (S_ISREG(st.st_mode)) {
    status.type = FileType::kRegular;
  } else if (S_ISDIR(st.st_mode)) {
    status.type = FileType::kDirectory;
  } else if (S_ISLNK(st.st_mode)) {
    status.type = FileType::kSymlink;
  } else {
    status.type = FileType::kOther;
  }
  status.size = static_cast<int64_t>(st.st_size);
  // Drops the file type bits but keeps set-id and sticky along with the permissions: 0100644 gives
  // 0644.
  status.mode = static_cast<uint32_t>(st.st_mode & 07777);
  return status;
}

ErrorCode OsErrorCode(int err) {
  // ENOTDIR means a part of the path used as a directory is something else, so nothing can exist
  // under it.
  if (err == ENOENT || err == ENOTDIR) return ErrorCode::kNotFound;
  if (err == EACCES || err == EPERM) return ErrorCode::kAccessDenied;
  return ErrorCode::kIo;
}

std::string OsErrorText(int err) {
  char buf[256];
  // This is the GNU strerror_r, which may leave buf untouched, so the text must be taken from its
  // return value.
  std::string text(strerror_r(err, buf, sizeof buf));
  if (!text.empty()) text[0] = ascii::ToLower(text[0]);
  return text;
}

Result<FileStatus> Stat(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Fail(OsError("stat", path, errno));
  return FromStat(st);
}

Result<FileStatus> LinkStat(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return Fail(OsError("lstat", path, errno));
  return FromStat(st);
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa;
  struct stat sb;
  // An inode number is unique only within its device, so both must match.
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

std::FILE* OpenStdioFile(const std::string& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

Result<size_t> ReadFilePrefix(const std::string& path, char* buffer, size_t capacity) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Fail(OsError("open", path, errno));
  size_t size = 0;
  int err = 0;
  while (size < capacity) {
    // A read may give less than asked, so the loop runs until the buffer is full, the file ends
    // (0) or an error comes.
    const ssize_t got = ::read(fd, buffer + size, capacity - size);
    if (got < 0 && errno == EINTR) continue;
    // Saved because close can change errno before the error is built.
    if (got < 0) err = errno;
    if (got <= 0) break;
    size += static_cast<size_t>(got);
  }
  ::close(fd);
  if (err != 0) return Fail(OsError("read", path, err));
  return size;
}

Status Rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return Fail(OsError("rename " + from, to, errno));
  }
  return {};
}

Status RemoveAt(int dir, const char* name, const std::string& path) {
  if (::unlinkat(dir, name, 0) == 0) return {};
  int err = errno;
  if (err == EISDIR || err == EPERM) {
    // unlink refuses directories (EISDIR on Linux, EPERM elsewhere).
    if (::unlinkat(dir, name, AT_REMOVEDIR) == 0) return {};
    int dir_err = errno;
    // ENOTDIR says the entry is no directory, so the first error is the true reason; any other,
    // such as ENOTEMPTY, explains why a directory stays.
    if (dir_err != ENOTDIR) err = dir_err;
  }
  return Fail(OsError("remove", path, err));
}

Status Remove(const std::string& path) { return RemoveAt(AT_FDCWD, path.c_str(), path); }

Status CreateDirectories(const std::string& path, uint32_t mode) {
  if (path.empty()) return {};
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(OsError("mkdir", path, ENOTDIR));
  }
  const std::string parent = ParentDirectory(path);
  // The recursion ends at an existing directory, at the first name of a relative path (parent "")
  // or at "/", its own parent.
  if (!parent.empty() && parent != path) {
    TF_TRY(CreateDirectories(parent, mode));
  }
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) {
    const int err = errno;
    // Another process may have made the directory since the first check, which is success too.
    // This stat can change errno, hence the saved err.
    if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      return {};
    }
    return Fail(OsError("mkdir", path, err));
  }
  return {};
}

std::string ParentDirectory(const std::string& path) {
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;  // trailing separators
  // "a/b/" gives "a". For an empty path end - 1 wraps to the largest size_t, and the search still
  // finds nothing.
  const size_t slash = path.rfind('/', end - 1);
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

Result<std::string> ExecutablePath() {
  char buf[PATH_MAX + 1];
  const ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
  if (n < 0) return Fail(OsError("readlink", "/proc/self/exe", errno));
  // readlink adds no terminating zero, so the length must come from n.
  return std::string(buf, static_cast<size_t>(n));
}

namespace {

// The program never changes its umask, so it is read once (tests that
// change it read it again). Linux shows it in /proc; elsewhere it can
// only be read by setting it, which for a moment gives files other
// threads create the wrong mode, so that happens only then.
uint32_t ReadUmask() {
  if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned value = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, status) != nullptr) {
      found = std::sscanf(line, "Umask: %o", &value) == 1;
    }
    std::fclose(status);
    if (found) return static_cast<uint32_t>(value & 0777);
  }
  const mode_t old = ::umask(022);
  ::umask(old);
  return static_cast<uint32_t>(old);
}

// Lies outside the values a mask can have, which is why the cache is a signed 64-bit number.
constexpr int64_t kUmaskUnread = -1;
std::atomic<int64_t> g_umask{kUmaskUnread};

}  // namespace

uint32_t CurrentUmask() {
  int64_t mask = g_umask.load(std::memory_order_relaxed);
  if (mask == kUmaskUnread) {
    mask = ReadUmask();
    g_umask.store(mask, std::memory_order_relaxed);
  }
  return static_cast<uint32_t>(mask);
}

void RereadUmaskForTesting() { g_umask.store(kUmaskUnread, std::memory_order_relaxed); }

}  // namespace tf::platform
