// The folder of block indexes published beside a list file,
// "<list file>.blocks", which holds for each indexed key "<key>.blk" at the
// key's path.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/result.h"
#include "internal/delta/block_index.h"

namespace tf::delta {

/// "<list file>.blocks".
std::string BlockIndexFolder(const std::string& list_file);

/// The index file of `key` in the folder beside `list_file`; refused like
/// any key that leaves its folder.
[[nodiscard]]
Result<std::string> BlockIndexPath(const std::string& list_file, std::string_view key);

struct IndexFolderChanges {
  int written = 0;
  int removed = 0;
};

/// Writes every index of `indexes` (key -> index) into the folder beside
/// `list_file`, each atomically, and removes the ".blk" files there that
/// none of them replaced: the indexes of keys that are no longer listed or
/// no longer indexed. Nothing else in the folder is touched. A file that
/// can't be written or removed is logged at Error and the others go on: a
/// missing index only costs a client a whole download.
IndexFolderChanges WriteBlockIndexes(const std::string& list_file,
                                     const std::map<std::string, BlockIndex>& indexes);

}  // namespace tf::delta
