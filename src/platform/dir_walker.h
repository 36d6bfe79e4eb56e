// Walking a directory tree: depth-first, unsorted, one entry at a time,
// never following symbolic links below the root.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/fs.h"

namespace tf::platform {

/// One entry as the walk presents it. `path` is the root joined with the
/// names below it by the native separator; `name` is its last element.
/// Both are valid only until the walk moves on.
struct DirEntry {
  std::string_view path;
  std::string_view name;
  FileType type;  // of the entry itself: a symbolic link is kSymlink
};

/// A walk that the caller advances one entry at a time, so that any thread
/// holding it may take the next entry (not thread-safe itself).
///
/// Presents `root` itself first (named by its last path element), then,
/// if asked to descend, its subtree. A root that is a link to a directory
/// is followed (a release folder is often such a link); links below it
/// never are. A root that is not a directory presents nothing. Entries
/// that can't be read or examined, and directories that can't be opened,
/// are skipped silently; entries read from a directory before an error
/// stay in the walk.
class DirWalk {
 public:
  explicit DirWalk(const std::string& root);
  ~DirWalk();
  DirWalk(const DirWalk&) = delete;
  DirWalk& operator=(const DirWalk&) = delete;

  /// The next entry in walk order, or nullptr once the walk is over.
  const DirEntry* Next();
  /// Enters the directory Next just gave: its whole subtree comes before
  /// its next sibling. Nothing for an entry of another type.
  void Descend();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// Called for every entry in walk order. For a directory, returning true
/// descends into it; for other entries the result is ignored.
using DirVisitor = std::function<bool(const DirEntry&)>;

/// The whole walk of DirWalk, one visit per entry.
void WalkDirectory(const std::string& root, const DirVisitor& visit);

}  // namespace tf::platform
