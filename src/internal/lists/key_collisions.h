// Keys that the file system would take as one file. Keys are compared
// byte for byte, but Windows matches names without regard to case: a list
// holding "Data/A.txt" and "data/a.txt" names one file twice, and whichever
// body lands last would be recorded as both. A file key "X" beside a key
// "x/y" can't both exist either: one needs a file where the other needs a
// folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/lists/file_list.h"
#include "internal/lists/path_keys.h"

namespace tf {

struct KeyCollision {
  std::string key;    // refused: neither fetched nor recorded
  std::string other;  // the key that keeps the file `key` also names
};

/// The name a key's file has to the file system: its OS path relative to
/// the folder, upper-cased as Windows matches names under Windows rules,
/// byte for byte under POSIX rules. Nothing for a key that no OS path can
/// hold or that names the folder itself (those fail on their own).
std::optional<std::string> FileMatchName(std::string_view key, PathRules rules = kNativePathRules);

/// Every key of `list` that names the same file as another key (equal
/// FileMatchName), or whose path runs through an element that another key
/// names as a file. Of the keys naming one file, the first in byte order
/// keeps it and every other collides with it; a key running through a
/// file collides with the key naming that file. In key order.
std::vector<KeyCollision> FindKeyCollisions(const FileList& list,
                                            PathRules rules = kNativePathRules);

}  // namespace tf
