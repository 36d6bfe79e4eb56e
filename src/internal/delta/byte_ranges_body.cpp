/*
 * Reads the answer to a range request as a state machine fed with pieces of any size. The
 * constructor picks the form: a boundary in the content type means multipart and a search for the
 * first delimiter, otherwise the Content-Range header is parsed and the body starts as data. Feed
 * appends a piece to the held bytes, Take runs the states over them as far as they go, and Feed
 * then drops what was used. Finish must follow the last piece, since only it can tell a body cut
 * short from one still arriving.
 */
#include "internal/delta/byte_ranges_body.h"

#include <charconv>

#include "base/ascii.h"

namespace tf::delta {
namespace {

std::unexpected<Error> Corrupt(std::string_view why) {
  return Fail(ErrorCode::kCorrupt, "malformed range answer: " + std::string(why));
}

// The whole text must be a number: "12x" fails on the end pointer, a value too large for int64_t
// on the error code, and "-5", which from_chars accepts, on the sign check.
bool ParseNumber(std::string_view text, int64_t& value) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && value >= 0;
}

/// The boundary parameter of a multipart/byteranges type; empty when the
/// type is another.
std::string_view Boundary(std::string_view content_type) {
  const size_t semicolon = content_type.find(';');
  if (!ascii::EqualsIgnoreCase(ascii::Trim(content_type.substr(0, semicolon)), "multipart/byteranges")) {
    return {};
  }
  std::string_view params = semicolon == std::string_view::npos ? "" : content_type.substr(semicolon + 1);
  while (!params.empty()) {
    const size_t next = params.find(';');
    std::string_view param = ascii::Trim(params.substr(0, next));
    params = next == std::string_view::npos ? "" : params.substr(next + 1);
    const size_t equals = param.find('=');
    if (equals == std::string_view::npos) continue;
    if (!ascii::EqualsIgnoreCase(ascii::Trim(param.substr(0, equals)), "boundary")) continue;
    std::string_view value = ascii::Trim(param.substr(equals + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  // An empty result, also for a multipart type without a boundary, makes the reader treat the body
  // as a single range.
  return {};
}

}  // namespace

Result<ByteRange> ParseContentRange(std::string_view value) {
  value = ascii::Trim(value);
  if (value.size() < 6 || !ascii::EqualsIgnoreCase(value.substr(0, 6), "bytes ")) {
    return Corrupt("Content-Range is not in bytes");
  }
  value.remove_prefix(6);
  const size_t dash = value.find('-');
  const size_t slash = value.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash) {
    return Corrupt("Content-Range has no range");
  }
  int64_t first = 0;
  int64_t last = 0;
  if (!ParseNumber(ascii::Trim(value.substr(0, dash)), first) ||
      !ParseNumber(ascii::Trim(value.substr(dash + 1, slash - dash - 1)), last) || last < first) {
    return Corrupt("Content-Range has no range");
  }
  // The header's last byte is inclusive and the range's end is not: "bytes 0-99/200" becomes [0,
  // 100). What follows the slash is not looked at.
  return ByteRange{first, last + 1};
}

namespace {

// Framing longer than this is not a range answer.
constexpr size_t kMostFramingBytes = 16 * 1024;

std::string_view PartContentRange(std::string_view headers) {
  while (!headers.empty()) {
    const size_t line_end = headers.find("\r\n");
    const std::string_view line = headers.substr(0, line_end);
    headers = line_end == std::string_view::npos ? "" : headers.substr(line_end + 2);
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos &&
        ascii::EqualsIgnoreCase(ascii::Trim(line.substr(0, colon)), "content-range")) {
      return line.substr(colon + 1);
    }
  }
  // ParseContentRange refuses an empty value, so a part without the header fails there.
  return {};
}

}  // namespace

RangeBodyReader::RangeBodyReader(std::string_view content_type, std::string_view content_range,
                                 OnBytes on_bytes)
    : on_bytes_(std::move(on_bytes)) {
  const std::string_view boundary = Boundary(content_type);
  if (!boundary.empty()) {
    delimiter_ = "--" + std::string(boundary);
    return;
  }
  // One range: the whole body is its data.
  auto range = ParseContentRange(content_range);
  if (!range) {
    // A constructor can't return a Status, so the error is kept and handed out by Feed and Finish.
    state_ = State::kFailed;
    error_ = std::move(range.error());
    return;
  }
  ranges_.push_back(*range);
  offset_ = range->start;
  remaining_ = range->size();
  state_ = State::kData;
}

// Makes the failure permanent: later calls to Feed and Finish return the same error.
Status RangeBodyReader::Fail(std::string_view why) {
  state_ = State::kFailed;
  error_ = Error{ErrorCode::kCorrupt, "malformed range answer: " + std::string(why)};
  return ::tf::Fail(error_);
}

Status RangeBodyReader::StartPart(std::string_view headers) {
  auto range = ParseContentRange(PartContentRange(headers));
  if (!range) return Fail("part without a range");
  ranges_.push_back(*range);
  offset_ = range->start;
  remaining_ = range->size();
  state_ = State::kData;
  return {};
}

Status RangeBodyReader::Feed(std::string_view piece) {
  if (state_ == State::kFailed) return ::tf::Fail(error_);
  // A part's bytes are handed on from here at once; at most one piece and
  // a little framing are ever held.
  held_.append(piece);
  size_t used = 0;
  const Status status = Take(used);
  // Erased before the status is looked at, so bytes already used are gone on failure too.
  held_.erase(0, used);
  if (!status) return status;
  // The states left out have used up all they held. The others may be waiting for framing that
  // never comes, and this bounds what they hold.
  if (state_ != State::kData && state_ != State::kDone && held_.size() > kMostFramingBytes) {
    return Fail("no boundary");
  }
  return {};
}

Status RangeBodyReader::Take(size_t& used) {
  for (;;) {
    // A view into held_, which must not change while Take runs; Feed erases the used bytes only
    // afterwards.
    const std::string_view view = std::string_view(held_).substr(used);
    switch (state_) {
      case State::kFailed:
        return ::tf::Fail(error_);
      case State::kDone:
        used = held_.size();  // what follows the closing delimiter is not ours
        return {};
      case State::kData: {
        if (remaining_ == 0) {
          if (multipart()) {
            state_ = State::kPartEnd;
            continue;
          }
          // A single range stays in this state after its last byte, so that a surplus byte in a
          // later piece is still noticed.
          if (!view.empty()) return Fail("body longer than its range");
          return {};
        }
        const size_t take = static_cast<size_t>(std::min<int64_t>(remaining_, static_cast<int64_t>(view.size())));
        if (take == 0) return {};
        TF_TRY(on_bytes_(offset_, std::as_bytes(std::span(view.data(), take))));
        // The counters move only once the callback has accepted the bytes.
        offset_ += static_cast<int64_t>(take);
        remaining_ -= static_cast<int64_t>(take);
        used += take;
        continue;
      }
      case State::kFirstDelimiter: {
        const size_t at = view.find(delimiter_);
        // Nothing is used up, because the delimiter may be split between this piece and the next.
        if (at == std::string_view::npos) return {};
        used += at + delimiter_.size();
        state_ = State::kAfterDelimiter;
        continue;
      }
      case State::kAfterDelimiter:
        // Two bytes tell the cases apart: with the boundary "x", "--x--" closes the body and "--x"
        // followed by a line break opens a part.
        if (view.size() < 2) return {};
        if (view.starts_with("--")) {
          used += 2;
          state_ = State::kDone;
        } else {
          // The line break after the delimiter is left in place. It lets the search for the blank
          // line succeed even for a part with no headers, and PartContentRange passes over the
          // empty first line.
          state_ = State::kHeaders;
        }
        continue;
      case State::kHeaders: {
        const size_t end = view.find("\r\n\r\n");
        if (end == std::string_view::npos) return {};
        TF_TRY(StartPart(view.substr(0, end)));
        used += end + 4;
        continue;
      }
      case State::kPartEnd: {
        const std::string expected = "\r\n" + delimiter_;
        const size_t have = std::min(view.size(), expected.size());
        // Compares as much as has arrived, so a wrong byte fails at once while a correct beginning
        // waits for the rest.
        if (view.substr(0, have) != std::string_view(expected).substr(0, have)) {
          return Fail("part longer than its range");
        }
        if (have < expected.size()) return {};
        used += expected.size();
        state_ = State::kAfterDelimiter;
        continue;
      }
    }
  }
}

Status RangeBodyReader::Finish() {
  if (state_ == State::kFailed) return ::tf::Fail(error_);
  // A single range is complete when its bytes are; a multipart body also needs its closing
  // delimiter.
  if (state_ == State::kDone || (!multipart() && remaining_ == 0)) return {};
  if (state_ == State::kData && remaining_ > 0) return Fail("part cut short");
  return Fail(state_ == State::kFirstDelimiter ? "no boundary" : "body ended before its last part");
}

Result<std::vector<RangePart>> SplitRangeBody(std::string_view content_type,
                                              std::string_view content_range, std::string_view body) {
  std::string data;  // every part's bytes in body order
  RangeBodyReader reader(content_type, content_range,
                         [&](int64_t, std::span<const std::byte> bytes) -> Status {
                           data.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
                           return {};
                         });
  TF_TRY(reader.Feed(body));
  TF_TRY(reader.Finish());
  std::vector<RangePart> parts;
  size_t at = 0;
  for (const ByteRange& range : reader.ranges()) {
    // Finish has made sure that each range arrived whole, so the sizes add up to the data: ranges
    // of 3 and 5 bytes cut 8 bytes at 0 and 3.
    parts.push_back({range, data.substr(at, static_cast<size_t>(range.size()))});
    at += static_cast<size_t>(range.size());
  }
  return parts;
}

}  // namespace tf::delta
