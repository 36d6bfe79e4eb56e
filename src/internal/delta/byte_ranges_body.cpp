#include "internal/delta/byte_ranges_body.h"

#include <charconv>

#include "base/ascii.h"

namespace tf::delta {
namespace {

std::unexpected<Error> Corrupt(std::string_view why) {
  return Fail(ErrorCode::kCorrupt, "malformed range answer: " + std::string(why));
}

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
  return ByteRange{first, last + 1};
}

Result<std::vector<RangePart>> SplitRangeBody(std::string_view content_type,
                                              std::string_view content_range, std::string_view body) {
  std::vector<RangePart> parts;
  const std::string_view boundary = Boundary(content_type);
  if (boundary.empty()) {
    if (content_range.empty()) return Corrupt("no Content-Range");
    auto range = ParseContentRange(content_range);
    if (!range) return Fail(std::move(range.error()));
    if (static_cast<int64_t>(body.size()) != range->size()) return Corrupt("body length differs from its range");
    parts.push_back({*range, body});
    return parts;
  }
  const std::string delimiter = "--" + std::string(boundary);
  size_t at = body.find(delimiter);
  if (at == std::string_view::npos) return Corrupt("no boundary");
  for (;;) {
    at += delimiter.size();
    if (body.substr(at, 2) == "--") return parts;  // the closing delimiter
    // The part's headers, up to the empty line.
    const size_t headers_end = body.find("\r\n\r\n", at);
    if (headers_end == std::string_view::npos) return Corrupt("part without headers");
    std::string_view headers = body.substr(at, headers_end - at);
    std::string_view part_range;
    while (!headers.empty()) {
      const size_t line_end = headers.find("\r\n");
      const std::string_view line = headers.substr(0, line_end);
      headers = line_end == std::string_view::npos ? "" : headers.substr(line_end + 2);
      const size_t colon = line.find(':');
      if (colon != std::string_view::npos &&
          ascii::EqualsIgnoreCase(ascii::Trim(line.substr(0, colon)), "content-range")) {
        part_range = line.substr(colon + 1);
      }
    }
    auto range = ParseContentRange(part_range);
    if (!range) return Fail(std::move(range.error()));
    const size_t data = headers_end + 4;
    if (static_cast<int64_t>(body.size() - data) < range->size()) return Corrupt("part cut short");
    parts.push_back({*range, body.substr(data, static_cast<size_t>(range->size()))});
    at = data + static_cast<size_t>(range->size());
    if (body.substr(at, 2) != "\r\n" || body.substr(at + 2, delimiter.size()) != delimiter) {
      return Corrupt("part longer than its range");
    }
    at += 2;
  }
}

}  // namespace tf::delta
