// Which byte ranges of a new file to ask the server for, and how to split
// them into requests: the blocks not found in the old copy, neighbours
// joined, then small gaps given up until the file takes at most a few
// requests (a gap is fetched along with its neighbours rather than costing
// a request of its own).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "internal/delta/block_index.h"
#include "internal/delta/block_match.h"

namespace tf::delta {

struct ByteRange {
  int64_t start = 0;  // first byte
  int64_t end = 0;    // one past the last byte
  int64_t size() const { return end - start; }
  bool operator==(const ByteRange&) const = default;
};

/// The ranges of the new file that no old block covers, in order, each
/// run of missing blocks as one range.
std::vector<ByteRange> MissingRanges(const BlockIndex& index, const BlockSources& sources);

inline constexpr size_t kMaxRequestsPerFile = 64;
/// Ranges asked for in one request where the server answers with several
/// parts: keeps the Range header well inside what servers take (8 KiB).
inline constexpr size_t kMaxRangesPerRequest = 200;

/// The requests for `ranges`: at most `max_requests`, each of one range
/// when the server sends a single range per answer (`multipart` false),
/// else of up to `ranges_per_request`. Where that needs fewer ranges, the
/// smallest gaps between them are fetched too.
std::vector<std::vector<ByteRange>> PlanRequests(std::vector<ByteRange> ranges, bool multipart,
                                                 size_t max_requests = kMaxRequestsPerFile,
                                                 size_t ranges_per_request = kMaxRangesPerRequest);

/// The Range header value for one request: "bytes=a-b,c-d" (inclusive ends).
std::string RangeHeaderValue(const std::vector<ByteRange>& ranges);

}  // namespace tf::delta
