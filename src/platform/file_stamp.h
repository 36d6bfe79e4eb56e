// What a file's metadata says about its content. A regular file whose
// stamp (size, modification time, change time and identity) is what it
// was when the file was hashed still holds what was hashed, provided no
// write could have come within the timestamp's resolution of that moment
// (see TimestampResolution).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/beneath.h"

namespace tf::platform {

struct FileStamp {
  int64_t size = 0;
  int64_t modified_ns = 0;  // modification time, ns since the Unix epoch, full resolution
  int64_t changed_ns = 0;   // change time (content or metadata), the same way
  uint64_t volume = 0;      // device (POSIX) or volume serial number (Windows)
  uint64_t index = 0;       // inode (POSIX) or file index (Windows)

  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

/// The stamp of the regular file at `relative` below `root`, no link on
/// the way or at the file followed. Missing: kNotFound; not a regular file
/// (a link, a directory, a device): kInvalidArgument; a link on the way:
/// kRefused. Errors name `path`.
[[nodiscard]] Result<FileStamp> StampBeneath(const BeneathRoot& root, std::string_view relative,
                                             const std::string& path);

/// The stamp of the file open as `handle` (from OpenRegularFile*); errors
/// name `path`.
[[nodiscard]] Result<FileStamp> StampOfOpenFile(intptr_t handle, const std::string& path);

/// The stamp of whatever `path` names (a folder, a list file), following
/// links.
[[nodiscard]] Result<FileStamp> StampOf(const std::string& path);

/// How close two moments may be and still get the same timestamp on the
/// file system that holds `folder`, in ns, with room for the clock tick
/// that timestamps are taken from: 100 ms on file systems known to keep
/// fine timestamps, 2 s on coarse ones (FAT) and wherever it is unknown.
int64_t TimestampResolution(const std::string& folder);

/// The system clock that timestamps come from, in ns since the Unix epoch.
int64_t NowNs();

/// The resolution for file systems with fine timestamps, and for all others.
inline constexpr int64_t kFineTimestampResolution = 100'000'000;
inline constexpr int64_t kCoarseTimestampResolution = 2'000'000'000;

}  // namespace tf::platform
