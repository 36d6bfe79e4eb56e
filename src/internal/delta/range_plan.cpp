/*
 * Turns the blocks the old copy lacks into HTTP range requests for the new file. MissingRanges
 * yields ascending ranges, PlanRequests merges them down to what the request limits can carry and
 * deals them out in file order, and RangeHeaderValue formats one request's share. Merging relies
 * on that order, since a gap is measured only between neighbours in the vector.
 */
#include "internal/delta/range_plan.h"

#include <algorithm>
#include <numeric>

namespace tf::delta {
namespace {

/// Joins neighbours across the smallest gaps until at most `limit` ranges
/// are left. Giving up the k smallest gaps adds the fewest bytes.
std::vector<ByteRange> JoinAcrossSmallestGaps(std::vector<ByteRange> ranges, size_t limit) {
  if (ranges.size() <= limit || limit == 0) return ranges;
  std::vector<size_t> gaps(ranges.size() - 1);  // gap i lies after range i
  std::iota(gaps.begin(), gaps.end(), size_t{0});
  // At least 1 after the early return, so joins - 1 below is a valid position. With ranges 0-10,
  // 12-20 and 50-60 and a limit of 2, one join closes the gap of 2, leaving 0-20 and 50-60.
  const size_t joins = ranges.size() - limit;
  std::nth_element(gaps.begin(), gaps.begin() + static_cast<std::ptrdiff_t>(joins - 1), gaps.end(),
                   [&](size_t a, size_t b) {
                     const int64_t gap_a = ranges[a + 1].start - ranges[a].end;
                     const int64_t gap_b = ranges[b + 1].start - ranges[b].end;
                     // Equal gaps fall back to position, so the choice among them is
                     // deterministic.
                     return gap_a != gap_b ? gap_a < gap_b : a < b;
                   });
  std::vector<bool> join_after(ranges.size(), false);
  for (size_t i = 0; i < joins; ++i) join_after[gaps[i]] = true;
  std::vector<ByteRange> joined;
  joined.reserve(limit);
  for (size_t i = 0; i < ranges.size(); ++i) {
    if (i > 0 && join_after[i - 1]) {
      joined.back().end = ranges[i].end;
    } else {
      joined.push_back(ranges[i]);
    }
  }
  return joined;
}

}  // namespace

std::vector<ByteRange> MissingRanges(const BlockIndex& index, const BlockSources& sources) {
  std::vector<ByteRange> ranges;
  for (size_t i = 0; i < index.blocks.size(); ++i) {
    if (sources.old_offset[i] >= 0) continue;
    const int64_t start = static_cast<int64_t>(i) * index.block_size;
    const int64_t end = start + index.BlockLength(i);
    if (!ranges.empty() && ranges.back().end == start) {
      ranges.back().end = end;
    } else {
      ranges.push_back({start, end});
    }
  }
  return ranges;
}

std::vector<std::vector<ByteRange>> PlanRequests(std::vector<ByteRange> ranges, bool multipart,
                                                 size_t max_requests, size_t ranges_per_request) {
  const size_t per_request = multipart ? std::max<size_t>(ranges_per_request, 1) : 1;
  ranges = JoinAcrossSmallestGaps(std::move(ranges), max_requests * per_request);
  std::vector<std::vector<ByteRange>> requests;
  if (ranges.empty()) return requests;
  // Spread evenly, so no request is much longer than the others.
  const size_t count = std::min(max_requests, (ranges.size() + per_request - 1) / per_request);
  requests.resize(count);
  // With 5 ranges and 2 per request, count is 3 and the indexes run 0, 0, 1, 1, 2.
  for (size_t i = 0; i < ranges.size(); ++i) requests[i * count / ranges.size()].push_back(ranges[i]);
  return requests;
}

std::string RangeHeaderValue(const std::vector<ByteRange>& ranges) {
  std::string value = "bytes=";
  for (size_t i = 0; i < ranges.size(); ++i) {
    if (i > 0) value += ',';
    value += std::to_string(ranges[i].start);
    value += '-';
    // The stored end is exclusive: 0 to 100 becomes 0-99.
    value += std::to_string(ranges[i].end - 1);
  }
  return value;
}

}  // namespace tf::delta
