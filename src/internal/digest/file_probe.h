// The two per-file probes that lists are built and repaired from.
// Both are stateless and safe to call from many threads at once, each on
// its own file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/result.h"
#include "platform/beneath.h"
#include "platform/file_stamp.h"

namespace tf {

/// A folder kept open while many files below it are probed, so that each
/// file is reached by its short path relative to the folder instead of the
/// OS resolving the folder's whole path again for every file, and never
/// through a link inside the folder. Where the folder can't be opened,
/// probes fall back to full paths.
class ProbeFolder {
 public:
  explicit ProbeFolder(const std::string& folder);
  ProbeFolder(const ProbeFolder&) = delete;
  ProbeFolder& operator=(const ProbeFolder&) = delete;

  /// The open folder, or nullptr when probes must use full paths.
  const platform::BeneathRoot* root() const { return root_ ? &*root_ : nullptr; }
  /// The open folder's OS handle, or -1 (where there is none, or no folder).
  intptr_t handle() const { return root_ ? root_->handle() : -1; }

 private:
  std::optional<platform::BeneathRoot> root_;
};

/// One file to probe: its full OS path and, optionally, the same file as a
/// path relative to an open folder (then no link below the folder is
/// followed). Only a regular file is hashed: a link at the file, a pipe or
/// a device fails as a file that can't be hashed. Errors always name the
/// full path.
struct ProbeTarget {
  const std::string& path;
  const ProbeFolder* folder = nullptr;
  const char* relative = nullptr;  // below `folder`, native separators
  /// When set, given the file's stamp as it was opened, before a byte of
  /// it is read (streaming fails where it can't be taken).
  platform::FileStamp* stamp = nullptr;
};

/// A file's digest (as FastFileMD5 gives it) and its size, both taken from
/// one open handle: the size is that of the content that was hashed (for a
/// regular file nobody changes, its size on disk).
struct HashedFile {
  std::string hash;
  int64_t size = 0;

  friend bool operator==(const HashedFile&, const HashedFile&) = default;
};

/// FastFileMD5 and the number of bytes it hashed, from the same open
/// handle. Fails as FastFileMD5 does.
[[nodiscard]] Result<HashedFile> HashFileAndSize(const ProbeTarget& file);

/// HashFileAndSize of each of `files` (hashed[i] for files[i]), read one
/// after another on the calling thread. One MD5 chain is too serial to keep
/// a core busy, so the files of at most 64 KiB are held whole and then
/// hashed side by side, several in the lanes of one vector unit where the
/// CPU has them; a larger file is hashed as it is read.
void HashFilesSideBySide(std::span<const ProbeTarget> files, std::span<Result<HashedFile>> hashed);

/// MD5 of the file's content as 32 lower-case hex digits. Streams the file
/// in 32 KiB pieces, so memory does not grow with its size. Fails with the
/// OS open or read error unchanged.
[[nodiscard]] Result<std::string> FastFileMD5(const std::string& path);
[[nodiscard]] Result<std::string> FastFileMD5(const ProbeTarget& file);

/// The file's size in bytes, following symbolic links; 0 when the file
/// can't be examined (missing, no access, bad path).
int64_t FileSize(const std::string& path);

}  // namespace tf
