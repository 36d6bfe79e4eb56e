/*
 * Checks a block index against the listed file, then streams the old copy through a matcher to
 * learn which blocks can be reused.
 */
#include "internal/delta/delta_plan.h"

#include <array>
#include <vector>

#include "internal/digest/file_probe_stream.h"

namespace tf::delta {

Result<DeltaPlan> PlanDelta(std::string_view index_body, const FileEntry& entry,
                            const ProbeTarget& old_file) {
  // Comes before decoding, so an oversized body is never parsed.
  if (!IndexSizeAcceptable(static_cast<int64_t>(index_body.size()), entry.Size)) {
    return Fail(ErrorCode::kRefused, "block index larger than its file allows");
  }
  TF_TRY_ASSIGN(auto index, DecodeBlockIndex(index_body));
  const auto listed_digest = DigestBytes(entry.Hash.view());
  if (!listed_digest || *listed_digest != index.digest || index.file_size != entry.Size) {
    return Fail(ErrorCode::kCorrupt, "block index describes another version of the file");
  }
  DeltaPlan plan{std::move(index), {}, 0};
  // The matcher keeps a reference to the index, so it is built on the plan's own copy, after the
  // move.
  BlockMatcher matcher(plan.index);
  std::vector<std::byte> buffer(size_t{1} << 20);
  TF_TRY(detail::StreamFile(old_file, buffer, [&](const std::byte* data, size_t size) {
    matcher.Feed({data, size});
  }));
  plan.sources = matcher.Finish();
  plan.reused = plan.sources.ReusedBytes(plan.index);
  return plan;
}

}  // namespace tf::delta
