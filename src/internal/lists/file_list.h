// The in-memory file list: list key -> FileEntry.
//
// A list key is the path of a file relative to the managed folder, "/"
// between elements, no leading "/", compared byte for byte. A FileList has
// no defined iteration order and nothing may depend on one.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace tf {

struct FileEntry {
  std::string Hash;  // 32 lower-case hex digits of the MD5 digest, or empty
  int64_t Size = 0;  // byte count

  friend bool operator==(const FileEntry&, const FileEntry&) = default;
};

using FileList = std::unordered_map<std::string, FileEntry>;

}  // namespace tf
