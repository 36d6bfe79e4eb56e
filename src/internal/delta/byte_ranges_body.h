// The body of a 206 answer to a request for byte ranges: one range, named
// by the Content-Range header, or several as parts of a
// multipart/byteranges body, each named by its own Content-Range.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "internal/delta/range_plan.h"

namespace tf::delta {

struct RangePart {
  ByteRange range;
  std::string_view bytes;  // within the body given to the parser
};

/// "bytes a-b/total" (total may be "*") as the range [a, b+1).
Result<ByteRange> ParseContentRange(std::string_view value);

/// The parts of a 206 body. `content_type` and `content_range` are the
/// answer's headers (empty when absent). A multipart body is split on the
/// boundary its type names; each part's length must be what its
/// Content-Range says. Malformed input fails with kCorrupt.
Result<std::vector<RangePart>> SplitRangeBody(std::string_view content_type,
                                              std::string_view content_range, std::string_view body);

}  // namespace tf::delta
