// Hashing a file and building its block index in the same read, for lists
// published with block indexes.
#pragma once

#include <optional>

#include "base/result.h"
#include "internal/delta/block_index.h"
#include "internal/digest/file_probe.h"

namespace tf::delta {

struct IndexedFile {
  HashedFile hashed;
  std::optional<BlockIndex> index;  // for files of kMinIndexedFileSize and more
};

/// The file's digest and size as HashFileAndSize gives them and, for a file
/// large enough to be worth an index, its block index from the same bytes.
[[nodiscard]] Result<IndexedFile> HashAndIndexFile(const ProbeTarget& file);

}  // namespace tf::delta
