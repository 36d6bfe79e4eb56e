// Reading the parts of a 206 answer.
#include "internal/delta/byte_ranges_body.h"

#include <gtest/gtest.h>

namespace tf::delta {
namespace {

// Reads range answers written out by hand, either whole through SplitRangeBody or in pieces
// through RangeBodyReader. The content type decides where a range comes from: the answer's own
// range header for a plain body, or the headers of each part for a multipart one. In both cases
// the bytes must fill the named range exactly. The reader hands bytes to a callback with their
// file offset, and its Finish decides whether the body was complete.
TEST(SplitRangeBody, OneRangeIsNamedByTheHeader) {
  const auto parts = SplitRangeBody("application/octet-stream", "bytes 10-14/100", "hello");
  ASSERT_TRUE(parts) << parts.error().message;
  ASSERT_EQ(parts->size(), 1u);
  // The header names the last byte and ByteRange the one after it, so 10-14 becomes 10 to 15, the
  // five bytes of hello.
  EXPECT_EQ((*parts)[0].range, (ByteRange{10, 15}));
  EXPECT_EQ((*parts)[0].bytes, "hello");
}

TEST(SplitRangeBody, MultipartBodyGivesEachPartWithItsRange) {
  // The first part has four bytes, ab and a line break of its own; the line break after that
  // belongs to the delimiter.
  const std::string body =
      "\r\n--00000000001\r\nContent-Type: application/octet-stream\r\n"
      "Content-Range: bytes 0-3/20\r\n\r\nab\r\n"
      "\r\n--00000000001\r\nContent-Type: application/octet-stream\r\n"
      "Content-Range: bytes 10-11/20\r\n\r\nxy\r\n--00000000001--\r\n";
  const auto parts = SplitRangeBody("multipart/byteranges; boundary=00000000001", "", body);
  ASSERT_TRUE(parts) << parts.error().message;
  ASSERT_EQ(parts->size(), 2u);
  EXPECT_EQ((*parts)[0].range, (ByteRange{0, 4}));
  EXPECT_EQ((*parts)[0].bytes, "ab\r\n");  // a part's bytes may hold line breaks
  EXPECT_EQ((*parts)[1].range, (ByteRange{10, 12}));
  EXPECT_EQ((*parts)[1].bytes, "xy");
  // The type's name may come in any case and the boundary in quotes.
  const auto quoted = SplitRangeBody("Multipart/ByteRanges; boundary=\"00000000001\"", "", body);
  ASSERT_TRUE(quoted);
  EXPECT_EQ(quoted->size(), 2u);
}

TEST(SplitRangeBody, RefusesWhatDoesNotAddUp) {
  // Announces four bytes, so the cases below that add ab fall two short and those that add abcdef
  // run two over.
  const std::string part = "--b\r\nContent-Range: bytes 0-3/9\r\n\r\n";
  const struct {
    const char* what;
    const char* type;
    const char* range;
    std::string body;
  } cases[] = {
      {"no range", "text/plain", "", "abc"},
      {"not bytes", "text/plain", "items 0-2/3", "abc"},
      {"end before start", "text/plain", "bytes 5-2/9", "abc"},
      {"body longer than the range", "text/plain", "bytes 0-1/9", "abc"},
      {"no boundary in the body", "multipart/byteranges; boundary=b", "", "abcd"},
      {"part cut short", "multipart/byteranges; boundary=b", "", part + "ab"},
      {"part longer than its range", "multipart/byteranges; boundary=b", "", part + "abcdef\r\n--b--"},
      {"part without range", "multipart/byteranges; boundary=b", "", "--b\r\nX: y\r\n\r\nabcd\r\n--b--"},
  };
  for (const auto& c : cases) {
    const auto parts = SplitRangeBody(c.type, c.range, c.body);
    ASSERT_FALSE(parts) << c.what;
    EXPECT_EQ(parts.error().code, ErrorCode::kCorrupt) << c.what;
  }
}

// However the body is cut into pieces, the bytes come out the same, at the
// right offsets, and a part's bytes are never held back for the next piece.
TEST(RangeBodyReader, AnyCutOfTheBodyGivesTheSameBytes) {
  // The second part's bytes, --x, are also how the delimiter --xyz begins, so a reader that took
  // them for a boundary would lose them. The text before the first delimiter must not reach the
  // callback.
  const std::string body =
      "preamble\r\n--xyz\r\nContent-Range: bytes 100-109/1000\r\n\r\n0123456789\r\n"
      "--xyz\r\nContent-Type: text/plain\r\nContent-Range: bytes 500-502/1000\r\n\r\n--x\r\n--xyz--\r\n";
  for (size_t piece = 1; piece <= body.size(); ++piece) {
    std::string seen;
    int64_t next = -1;
    RangeBodyReader reader("multipart/byteranges; boundary=xyz", "",
                           [&](int64_t offset, std::span<const std::byte> bytes) -> Status {
                             // A bar marks a jump in offsets, here from 110 to 500. Bytes that
                             // follow on add none, so the result doesn't depend on how many calls
                             // deliver a part.
                             if (next >= 0 && offset != next) seen += '|';
                             seen.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
                             next = offset + static_cast<int64_t>(bytes.size());
                             return {};
                           });
    for (size_t at = 0; at < body.size(); at += piece) {
      ASSERT_TRUE(reader.Feed(std::string_view(body).substr(at, piece))) << piece;
    }
    ASSERT_TRUE(reader.Finish()) << piece;
    EXPECT_EQ(seen, "0123456789|--x") << piece;
    EXPECT_EQ(reader.ranges(), (std::vector<ByteRange>{{100, 110}, {500, 503}})) << piece;
  }
}

TEST(RangeBodyReader, ABodyCutBeforeItsLastPartFails) {
  // The part has all its four bytes, but the last delimiter lacks its closing dashes. Feed can't
  // object, since more might follow; only Finish knows that nothing will.
  const std::string body = "--b\r\nContent-Range: bytes 0-3/9\r\n\r\nabcd\r\n--b";
  RangeBodyReader reader("multipart/byteranges; boundary=b", "",
                         [](int64_t, std::span<const std::byte>) -> Status { return {}; });
  ASSERT_TRUE(reader.Feed(body));
  EXPECT_FALSE(reader.Finish());
}

}  // namespace
}  // namespace tf::delta
