#include "platform/file_stamp.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/vfs.h>
#endif

#include <algorithm>
#include <array>

namespace tf::platform {
namespace {

int64_t Nanoseconds(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

FileStamp StampFrom(const struct stat& st) {
  FileStamp stamp;
  stamp.size = static_cast<int64_t>(st.st_size);
  stamp.modified_ns = Nanoseconds(st.st_mtim);
  stamp.changed_ns = Nanoseconds(st.st_ctim);
  stamp.volume = static_cast<uint64_t>(st.st_dev);
  stamp.index = static_cast<uint64_t>(st.st_ino);
  return stamp;
}

}  // namespace

// One stat, relative to the open folder. A link on the way is followed
// here, which is harmless: a stamp is only ever matched against one taken
// when the file was hashed (opened without links), and the inode and
// device must then be the same file's.
Result<FileStamp> StampBeneath(const BeneathRoot& root, std::string_view relative,
                               const std::string& path) {
  const std::string name(relative);
  struct stat st;
  if (::fstatat(static_cast<int>(root.handle()), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return Fail(OsError("stat", path, errno));
  }
  if (!S_ISREG(st.st_mode)) return Fail(Error{ErrorCode::kInvalidArgument, "stat " + path + ": not a regular file"});
  return StampFrom(st);
}

Result<FileStamp> StampOfOpenFile(intptr_t handle, const std::string& path) {
  struct stat st;
  if (::fstat(static_cast<int>(handle), &st) != 0) return Fail(OsError("stat", path, errno));
  return StampFrom(st);
}

Result<FileStamp> StampOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Fail(OsError("stat", path, errno));
  return StampFrom(st);
}

int64_t TimestampResolution(const std::string& folder) {
#ifdef __linux__
  // ext4, XFS, Btrfs, tmpfs, F2FS, ZFS and overlayfs keep nanoseconds.
  constexpr std::array<unsigned long, 7> kFine = {0xEF53,     0x58465342, 0x9123683E, 0x01021994,
                                                  0xF2F52010, 0x2FC12FC1, 0x794C7630};
  struct statfs fs;
  if (::statfs(folder.empty() ? "." : folder.c_str(), &fs) == 0 &&
      std::ranges::find(kFine, static_cast<unsigned long>(fs.f_type)) != kFine.end()) {
    return kFineTimestampResolution;
  }
#else
  (void)folder;
#endif
  return kCoarseTimestampResolution;
}

}  // namespace tf::platform
