// Reaching files below a folder without following links.
//
// A list key names a file below the managed folder, but a link inside the
// folder (a directory link to "../outside", say) would let a write, a
// removal or a read land outside it. Every element between the folder and
// the file is therefore resolved with links refused: on Linux by openat2
// with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS where the kernel has it, else
// one element at a time with O_NOFOLLOW; on Windows no element may be a
// reparse point. The folder itself is taken as the user gave it (a folder
// that is a link to a directory is followed), and so is the entry's own
// final element where an operation says so.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/fs.h"

namespace tf::platform {

/// An open directory handle (a file descriptor on POSIX; unused on Windows,
/// which works by checked paths), closed when the last holder lets go.
class DirHandle;

/// One entry below a folder: the directory that holds it, reached without
/// following links, and its name there. Cheap to copy.
class BeneathEntry {
 public:
  /// The holding directory's handle, or -1 where the platform works by path.
  intptr_t dir() const;
  /// The entry's name in that directory.
  const std::string& name() const { return name_; }
  /// Folder joined with the relative path: for messages, and for platforms
  /// that work by path.
  const std::string& path() const { return path_; }

 private:
  friend class BeneathRoot;
  std::shared_ptr<const DirHandle> dir_;
  std::string name_;
  std::string path_;
};

/// A folder opened once for reaching many entries below it.
class BeneathRoot {
 public:
  /// Opens `folder` ("" is the working directory), following a link to it;
  /// with `create`, makes it and its missing parents with `mode` first.
  [[nodiscard]] static Result<BeneathRoot> Open(const std::string& folder, bool create,
                                                uint32_t mode);

  /// The entry at `relative` (a cleaned relative OS path that does not
  /// climb; "." is not an entry). Every directory on the way must be a real
  /// directory: a link there fails with kRefused, a missing one with
  /// kNotFound, unless `create` makes it (with `mode`). Errors read
  /// "<op> <path>: <reason>", op being "mkdir" where a creation failed.
  [[nodiscard]] Result<BeneathEntry> Entry(std::string_view relative, bool create,
                                           uint32_t mode) const;

  const std::string& folder() const { return folder_; }
  /// The folder's handle (see BeneathEntry::dir).
  intptr_t handle() const;

 private:
  std::shared_ptr<const DirHandle> dir_;
  std::string folder_;
};

/// Status of the entry, following a link at the entry itself when
/// `follow` is set (never one on the way).
[[nodiscard]] Result<FileStatus> StatEntry(const BeneathEntry& entry, bool follow);

/// Removes the entry (read-only files too) or the empty directory it
/// names; a link is removed itself, never its target.
[[nodiscard]] Status RemoveEntry(const BeneathEntry& entry);

/// Renames `from` to `to`, replacing an existing file at `to`.
[[nodiscard]] Status RenameEntry(const BeneathEntry& from, const BeneathEntry& to);

/// Renames `from` to `to` only while nothing is at `to`: false (and
/// nothing moved) when something is.
Result<bool> RenameEntryIfFree(const BeneathEntry& from, const BeneathEntry& to);

/// Opens a regular file at `relative` below `root` for reading, without
/// blocking (a pipe or a device never stalls the open) and without
/// following any link, the file's own name included. Anything but a
/// regular file fails, so a pipe or a device is never read. Gives the OS
/// handle and, when `size` is given, the file's size as the open found it
/// (from the status call that checks its type, so knowing it costs
/// nothing); errors name `path`.
[[nodiscard]]
Result<intptr_t> OpenRegularFileBeneath(const BeneathRoot& root, std::string_view relative,
                                        const std::string& path, int64_t* size = nullptr);

/// The same for a file given by its path alone (no folder to stay below):
/// no link is followed at the file itself.
[[nodiscard]] Result<intptr_t> OpenRegularFile(const std::string& path, int64_t* size = nullptr);

/// Closes a handle from OpenRegularFile*.
void CloseFile(intptr_t handle);

#ifdef __linux__
/// Tests: whether openat2 may be used where the kernel has it (it is by
/// default); off, every path is walked one element at a time.
void SetOpenat2Enabled(bool enabled);
#endif

}  // namespace tf::platform
