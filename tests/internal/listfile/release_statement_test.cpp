// The release statement's text and what a client remembers of the ones it
// accepted: exactly the layout documented, nothing else read as one.
#include "internal/listfile/release_statement.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text_bytes.h"
#include "internal/listfile/accepted_releases.h"
#include "test_support.h"

namespace tf {
namespace {

using testing::TempDir;

// 64 lower-case hex digits, the length of a SHA-256 digest in text.
const std::string kDigest(64, 'a');

// The expiry is one day (86400 seconds) after the signing time. The space in the channel shows
// that its value runs to the end of the line.
ReleaseStatement Sample() {
  ReleaseStatement s;
  s.list_sha256 = kDigest;
  s.list_size = 1234;
  s.serial = 1800000001;
  s.signed_at = 1800000000;
  s.expires = 1800086400;
  s.channel = "stable channel";
  return s;
}

TEST(ReleaseStatement, TextIsTheDocumentedLinesAndReadsBack) {
  const std::string text = EncodeReleaseStatement(Sample());
  EXPECT_EQ(text,
            "format: 1\n"
            "list-sha256: " + kDigest + "\n"
            "list-size: 1234\n"
            "serial: 1800000001\n"
            "signed: 1800000000\n"
            "expires: 1800086400\n"
            "channel: stable channel\n");
  EXPECT_EQ(ParseReleaseStatement(text), Sample());
  // A statement without an expiry and with an empty channel must survive the round trip too, so
  // both need a written form that the parser accepts.
  ReleaseStatement never = Sample();
  never.expires.reset();
  never.channel.clear();
  EXPECT_EQ(ParseReleaseStatement(EncodeReleaseStatement(never)), never);
}

TEST(ReleaseStatement, AnythingElseIsRefused) {
  const std::string good = EncodeReleaseStatement(Sample());
  // Changes only the first match, so each case is the good text with a single edit;
  // "carriage_returns" alters just the first line end. `from` must occur in the text: otherwise
  // find gives npos and replace throws.
  const auto replaced = [&good](const std::string& from, const std::string& to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // The serial beyond 64 bits is 2^64, one more than the largest uint64_t, so it must be refused
  // and not wrap to 0.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"unknown_format", replaced("format: 1", "format: 2")},
      {"short_digest", replaced(kDigest, kDigest.substr(1))},
      {"upper_case_digest", replaced(kDigest, std::string(64, 'A'))},
      {"negative_size", replaced("list-size: 1234", "list-size: -1")},
      {"leading_zero_serial", replaced("serial: 1800000001", "serial: 01800000001")},
      {"serial_beyond_64_bits", replaced("serial: 1800000001", "serial: 18446744073709551616")},
      {"expiry_neither_time_nor_none", replaced("expires: 1800086400", "expires: never")},
      {"lines_swapped", replaced("serial: 1800000001\nsigned: 1800000000",
                                 "signed: 1800000000\nserial: 1800000001")},
      {"no_space_after_colon", replaced("serial: ", "serial:")},
      {"carriage_returns", replaced("\n", "\r\n")},
      {"last_line_unended", good.substr(0, good.size() - 1)},
      {"a_line_more", good + "note: x\n"},
  };
  for (const auto& [name, text] : cases) {
    EXPECT_FALSE(ParseReleaseStatement(text).has_value()) << name;
  }
}

TEST(ReleaseStatement, SerialIsTheTimeOrOneMoreThanThePreviousAndOnlyGrows) {
  const std::string list = "list bytes";
  struct Case {
    std::optional<uint64_t> previous;
    uint64_t serial;
  };
  // The serial is the larger of the time and previous + 1. At time 5000, a previous 4999 gives
  // 5000, a previous 5000 gives 5001, and 900000 gives 900001, so a clock that is behind can't
  // lower it.
  for (const Case& c : std::vector<Case>{{std::nullopt, 5000}, {4999, 5000}, {5000, 5001},
                                         {900000, 900001}}) {
    // The 0 is the number of days until expiry and here means that there is none, not that the
    // statement expires at once.
    const ReleaseStatement s = MakeReleaseStatement(AsBytes(list), 5000, c.previous, 0, "");
    EXPECT_EQ(s.serial, c.serial) << c.previous.value_or(0);
    EXPECT_EQ(s.signed_at, 5000);
    EXPECT_FALSE(s.expires.has_value());
  }
  const ReleaseStatement s = MakeReleaseStatement(AsBytes(list), 5000, std::nullopt, 2, "beta");
  // Two days from the signing time: 5000 + 172800 = 177800.
  EXPECT_EQ(s.expires, 5000 + 2 * 86400);
  EXPECT_EQ(s.list_size, list.size());
  EXPECT_EQ(s.list_sha256, Sha256Hex(AsBytes(list)));
  EXPECT_EQ(s.channel, "beta");
}

TEST(AcceptedReleases, KeepsTheHighestSerialPerKeyAndChannelAcrossASave) {
  TempDir dir;
  const std::string path = dir / "local.nfo.accepted";
  const auto missing = AcceptedReleases::Load(path);
  // A file that does not exist yet loads as an empty record and not as an error, so a first run
  // needs no special case.
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->AnyFor("k1"));

  AcceptedReleases record;
  record.Accept("k1", "", 10);
  // Lower than the 10 accepted just before, so it must leave that 10 in place.
  record.Accept("k1", "", 7);
  record.Accept("k1", "beta two", 20);
  record.Accept("k2", "stable", 30);
  ASSERT_TRUE(record.Save(path));
  const auto loaded = AcceptedReleases::Load(path);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
  EXPECT_EQ(loaded->Highest("k1", ""), 10u);
  EXPECT_EQ(loaded->Highest("k1", "beta two"), 20u);
  EXPECT_EQ(loaded->Highest("k2", "stable"), 30u);
  // k2 was accepted for "stable" only: a serial counts for its own channel, and the empty channel
  // is one of its own.
  EXPECT_EQ(loaded->Highest("k2", ""), std::nullopt);
  EXPECT_TRUE(loaded->AnyFor("k2"));
  // "k" is only the start of the stored names; keys must match whole.
  EXPECT_FALSE(loaded->AnyFor("k"));

  // Each text breaks one rule of the line: no space after the serial, a serial that is not a
  // number, no line end, and an empty key. Unlike a missing file, a damaged one is an error, so
  // remembered serials are not silently dropped.
  for (const std::string text : {"k1 10\n", "k1 ten \n", "k1 10 ", " 10 x\n"}) {
    testing::WriteFile(path, text);
    const auto refused = AcceptedReleases::Load(path);
    ASSERT_FALSE(refused.has_value()) << text;
    EXPECT_EQ(refused.error().code, ErrorCode::kCorrupt);
  }
}

}  // namespace
}  // namespace tf
