// The body of a 206 answer to a request for byte ranges: one range, named
// by the Content-Range header, or several as parts of a
// multipart/byteranges body, each named by its own Content-Range. Read as
// it arrives: a part's bytes are handed on at once, only the small framing
// between parts is held.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "internal/delta/range_plan.h"

namespace tf::delta {

/// "bytes a-b/total" (total may be "*") as the range [a, b+1).
[[nodiscard]] Result<ByteRange> ParseContentRange(std::string_view value);

class RangeBodyReader {
 public:
  /// Takes the bytes of the file from `offset` on, in body order.
  using OnBytes = std::function<Status(int64_t offset, std::span<const std::byte> bytes)>;

  /// `content_type` and `content_range` are the answer's headers (empty
  /// when absent).
  RangeBodyReader(std::string_view content_type, std::string_view content_range, OnBytes on_bytes);

  /// Whether the answer is a multipart body.
  bool multipart() const { return !delimiter_.empty(); }

  /// The body's next bytes. Malformed framing fails with kCorrupt.
  [[nodiscard]] Status Feed(std::string_view piece);

  /// The body has ended: fails unless every part arrived whole.
  [[nodiscard]] Status Finish();

  /// The ranges of the parts met so far, in body order.
  const std::vector<ByteRange>& ranges() const { return ranges_; }

 private:
  enum class State { kFirstDelimiter, kAfterDelimiter, kHeaders, kData, kPartEnd, kDone, kFailed };

  [[nodiscard]] Status StartPart(std::string_view headers);
  /// Takes what it can of held_ from `used` on, moving `used` past it.
  [[nodiscard]] Status Take(size_t& used);
  [[nodiscard]] Status Fail(std::string_view why);

  OnBytes on_bytes_;
  std::string delimiter_;  // "--" + boundary; empty for a single range
  State state_ = State::kFirstDelimiter;
  std::string held_;  // framing bytes not yet understood
  int64_t offset_ = 0;     // of the next data byte
  int64_t remaining_ = 0;  // data bytes of the current part still to come
  std::vector<ByteRange> ranges_;
  Error error_;
};

struct RangePart {
  ByteRange range;
  std::string bytes;
};

/// All parts of a whole body, read with RangeBodyReader.
[[nodiscard]]
Result<std::vector<RangePart>> SplitRangeBody(std::string_view content_type,
                                              std::string_view content_range, std::string_view body);

}  // namespace tf::delta
