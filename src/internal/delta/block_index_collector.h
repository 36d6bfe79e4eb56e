// Gathers the block indexes of the files a list is built from while they
// are hashed, for publishing them beside the list.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "base/result.h"
#include "internal/delta/block_index.h"
#include "internal/digest/file_probe.h"
#include "internal/lists/file_list.h"

namespace tf::delta {

class BlockIndexCollector {
 public:
  /// Hashes a file as HashFileAndSize does and keeps the index of a large
  /// one under the file's `relative` name. Safe from many threads.
  [[nodiscard]] Result<HashedFile> Hash(const ProbeTarget& file);

  /// The kept indexes of the entries of `list` that still describe them
  /// (digest and size as listed), by key; `relative_of` gives the name a
  /// key's file was hashed under.
  std::map<std::string, BlockIndex> ForList(
      const FileList& list, const std::function<std::string(std::string_view key)>& relative_of);

 private:
  std::mutex mutex_;
  std::map<std::string, BlockIndex> by_relative_;
};

}  // namespace tf::delta
