// Walking a directory tree: depth-first, unsorted, one entry at a time,
// never following symbolic links below the root.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/fs.h"

namespace tf::platform {

/// One entry as the walk presents it. `path` is the root joined with the
/// names below it by the native separator; `name` is its last element.
/// Both are valid only during the visit.
struct DirEntry {
  std::string_view path;
  std::string_view name;
  FileType type;  // of the entry itself: a symbolic link is kSymlink
};

/// Called for every entry in walk order. For a directory, returning true
/// descends into it (its whole subtree is visited before its next
/// sibling); for other entries the result is ignored.
using DirVisitor = std::function<bool(const DirEntry&)>;

/// Presents `root` itself first (named by its last path element), then
/// its subtree. A root that is a link to a directory is followed (a
/// release folder is often such a link); links below it never are. A
/// root that is not a directory presents nothing. Entries that can't be read or examined, and
/// directories that can't be opened, are skipped silently; entries read
/// from a directory before an error stay in the walk.
void WalkDirectory(const std::string& root, const DirVisitor& visit);

}  // namespace tf::platform
