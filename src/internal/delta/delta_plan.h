// Deciding whether a changed file can be brought up to date from its old
// copy: the block index must fit the bound, parse, and describe exactly the
// file the list names; then the old copy is read once to find the blocks
// it already holds.
#pragma once

#include <string_view>

#include "base/result.h"
#include "internal/delta/block_index.h"
#include "internal/delta/block_match.h"
#include "internal/digest/file_probe.h"
#include "internal/lists/file_list.h"

namespace tf::delta {

struct DeltaPlan {
  BlockIndex index;
  BlockSources sources;
  int64_t reused = 0;  // bytes of the new file found in the old copy
};

/// The plan for bringing `old_file` to the listed `entry` with the index
/// `index_body`. Fails (and the file is then fetched whole) when the index
/// is larger than IndexSizeAcceptable allows (kRefused), malformed
/// (kCorrupt), describes another file than the listed one (kCorrupt), or
/// the old copy can't be read (its OS error).
[[nodiscard]]
Result<DeltaPlan> PlanDelta(std::string_view index_body, const FileEntry& entry,
                            const ProbeTarget& old_file);

}  // namespace tf::delta
