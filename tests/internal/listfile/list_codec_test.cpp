/*
 * Checks the list codec from single integers up to whole streams, comparing against bytes written
 * out in hex. Small helpers turn values into their encoded form, and the writer tests compare that
 * form with what the encoder produces. The reader tests put streams together from Def, which makes
 * type definitions, and Value, which makes the message holding the entries, so they can feed
 * shapes the encoder does not send. Streams then go through DecodeListStream, which must give the
 * expected list or an error of the expected kind.
 */
#include "internal/listfile/list_codec.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "internal/listfile/list_coding.h"
#include "internal/listfile/list_format.h"

namespace tf::listcodec {
namespace {

// "0F FF 83" -> bytes; spaces ignored.
std::string Hex(std::string_view text) {
  // Here high keeps the first digit of a pair, and -1 means none is waiting. For "0F", the 0 is
  // stored, then F gives 0 * 16 + 15 = 15. Characters that are no hex digit are skipped even
  // inside a pair, and a single digit left at the end is dropped.
  std::string out;
  int high = -1;
  for (char c : text) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<char>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

// Encoded text is its byte count followed by the bytes, so "k" becomes 01 6B. Zero bytes inside
// the text are kept, since the count and not a terminator ends it.
std::string Text(std::string_view s) {
  std::string out;
  PutText(&out, s);
  return out;
}
std::string Uint(uint64_t v) {
  std::string out;
  PutUint(&out, v);
  return out;
}
std::string Int(int64_t v) {
  std::string out;
  PutInt(&out, v);
  return out;
}
// Puts the body's byte count in front of it. The reader relies on this length to know where a
// message ends, so a body must be complete before it is wrapped.
std::string Message(const std::string& body) { return Uint(body.size()) + body; }

const std::string kHash = "0123456789abcdef0123456789abcdef";

// Reverses Hex. The loop variable has to be unsigned: with a signed char, a byte above 7F would
// shift to a negative number and index outside digits.
std::string AsHex(std::string_view bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
    hex += ' ';
  }
  return hex;
}

// ---- primitives ------------------------------------------------------------

TEST(ListCoding, UnsignedIntegersHaveTheirExactBytes) {
  // Values up to 127 are one byte. Larger ones start with a count byte, the negated number of
  // bytes that follow, and then the value with its high byte first. 256 needs two bytes, so it is
  // FE (-2) and 01 00; 2^32 needs five, so it starts with FB (-5).
  const std::vector<std::pair<uint64_t, std::string>> cases = {
      {0, "00"},           {1, "01"},           {127, "7F"},
      {128, "FF 80"},      {255, "FF FF"},      {256, "FE 01 00"},
      {65535, "FE FF FF"}, {65536, "FD 01 00 00"},
      {uint64_t{1} << 32, "FB 01 00 00 00 00"},
      {UINT64_MAX, "F8 FF FF FF FF FF FF FF FF"},
  };
  for (const auto& [value, hex] : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(Uint(value), Hex(hex));
    EXPECT_EQ(UintSize(value), Hex(hex).size());
    const std::string bytes = Hex(hex);
    ByteReader in(bytes);
    uint64_t got = 0;
    ASSERT_EQ(GetUint(in, &got), GetStatus::kOk);
    EXPECT_EQ(got, value);
    EXPECT_TRUE(in.empty());
    // Every proper prefix is too short.
    for (size_t n = 0; n < bytes.size(); ++n) {
      // The prefix of length 0 is included, so an empty reader must also report truncation instead
      // of giving a zero.
      ByteReader cut(std::string_view(bytes).substr(0, n));
      EXPECT_EQ(GetUint(cut, &got), GetStatus::kTruncated) << "prefix " << n;
    }
  }
}

TEST(ListCoding, SignedIntegersHaveTheirExactBytes) {
  // The sign sits in the lowest bit and the rest is encoded like an unsigned integer. A value n >=
  // 0 becomes 2n and a negative one becomes -2n - 1: 65 gives 130 (FF 82), -65 gives 129 (FF 81),
  // and 1234 gives 2468, which is 09 A4 in hex. The smallest int64 fits too, as all one bits.
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {0, "00"},        {1, "02"},        {-1, "01"},      {65, "FF 82"},
      {-65, "FF 81"},   {66, "FF 84"},    {-66, "FF 83"},  {1234, "FE 09 A4"},
      {INT64_MAX, "F8 FF FF FF FF FF FF FF FE"},
      {INT64_MIN, "F8 FF FF FF FF FF FF FF FF"},
  };
  for (const auto& [value, hex] : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(Int(value), Hex(hex));
    EXPECT_EQ(IntSize(value), Hex(hex).size());
    const std::string bytes = Hex(hex);
    ByteReader in(bytes);
    int64_t got = 0;
    ASSERT_EQ(GetInt(in, &got), GetStatus::kOk);
    EXPECT_EQ(got, value);
  }
}

// F7 stands for 9 following bytes, 80 for 128 and C0 for 64. The count byte alone decides: "80"
// has nothing after it and still counts as too long, not as truncated.
TEST(ListCoding, CountByteAnnouncingMoreThanEightBytesIsRefused) {
  for (const char* hex : {"F7 01 02 03 04 05 06 07 08 09", "80", "C0 00"}) {
    const std::string bytes = Hex(hex);
    ByteReader in(bytes);
    uint64_t got = 0;
    EXPECT_EQ(GetUint(in, &got), GetStatus::kIntegerTooLong) << hex;
  }
}

// The length says 5 but three bytes follow. The reader must step back over the length it has
// already parsed, which is why 4 bytes remain and not 3.
TEST(ListCoding, TextLongerThanTheRestIsTruncated) {
  const std::string bytes = Hex("05 61 62 63");
  ByteReader in(bytes);
  std::string_view text;
  EXPECT_EQ(GetText(in, &text), GetStatus::kTruncated);
  EXPECT_EQ(in.remaining(), 4u);  // nothing consumed
}

// ---- the writer's bytes ----------------------------------------------------

const std::string kMapDefinition = "0F FF 83 04 01 02 FF 84 00 01 0C 01 FF 82 00 00";
// Read in order: length 30, id -65 (a negative id marks a definition), 03 for the record kind, the
// common part with id 65, then two fields. Hash has type 6 (0C) and Size has type 2 (04), since
// signed numbers are stored doubled. The zeros close the structures that were opened.
const std::string kRecordDefinition =
    "1E FF 81 03 01 02 FF 82 00 01 02 01 04 48 61 73 68 01 0C 00 01 04 53 69 7A 65 01 04 00 00 00";

TEST(ListCodec, WorkedExampleIsWrittenByteForByte) {
  // The value message has length 51 (33 in hex): id 66 (FF 84), a 0 byte, count 1, the 7-byte key,
  // then the record. In the record 01 20 introduces the 32 hash characters, 01 FE 09 A4 is Size
  // 1234, and 00 closes it. With definitions of 16 and 31 bytes the stream is 16 + 31 + 52 = 99
  // bytes.
  FileList list{{"a/b.txt", {kHash, 1234}}};
  auto stream = EncodeListStream(list);
  ASSERT_TRUE(stream.has_value());
  const std::string expected = Hex(kMapDefinition) + Hex(kRecordDefinition) +
                               Hex("33 FF 84 00 01 07 61 2F 62 2E 74 78 74 01 20") + kHash +
                               Hex("01 FE 09 A4 00");
  ASSERT_EQ(expected.size(), 99u);
  EXPECT_EQ(*stream, expected);
}

// An empty list still carries both definitions. Its value message has 4 bytes: id 66 in two, the 0
// byte and the count 0.
TEST(ListCodec, EmptyListIsTheMapWithCountZero) {
  auto stream = EncodeListStream(FileList{});
  ASSERT_TRUE(stream.has_value());
  EXPECT_EQ(*stream, Hex(kMapDefinition) + Hex(kRecordDefinition) + Hex("04 FF 84 00 00"));
  auto list = DecodeListStream(*stream);
  ASSERT_TRUE(list.has_value()) << list.error().message;
  EXPECT_TRUE(list->empty());
}

TEST(ListCodec, EdgeEntriesHaveTheirExactBytesAndComeBack) {
  struct Case {
    std::string key;
    FileEntry entry;
    std::string after_key;  // hex of the record
  };
  // A record names its fields by the step from the previous one, starting before field 0, and
  // leaves out zero values. Step 1 reaches Hash and step 2 goes straight to Size, so {"", 5} is
  // 02, then 0A (5 doubled), then the closing 00. With both fields zero, the closing byte is all
  // that is left.
  const std::vector<Case> cases = {
      {"x", {"", 0}, "00"},
      {"x", {"", 5}, "02 0A 00"},
      {"x", {kHash, 0}, "01 20" + AsHex(kHash) + "00"},
      // Texts no MD5 digest has, which other writers may still send.
      {"x", {kHash + "0123456789", 0}, "01 2A" + AsHex(kHash + "0123456789") + "00"},
      {"x", {std::string("ab\0c", 4), 0}, "01 04 61 62 00 63 00"},
      {"x", {"", -1}, "02 01 00"},
      {"x", {"", INT64_MIN}, "02 F8 FF FF FF FF FF FF FF FF 00"},
      {"x", {"", (int64_t{1} << 32) + 1}, "02 FB 02 00 00 00 02 00"},
      {"", {"", 0}, "00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + "/" + std::string(c.entry.Hash) + "/" + std::to_string(c.entry.Size));
    std::string bytes;
    PutEntry(&bytes, c.key, c.entry);
    EXPECT_EQ(bytes, Text(c.key) + Hex(c.after_key));
    // The size is computed without writing the entry, so it must follow the same rules as
    // PutEntry, including the fields left out for being zero. A change to one of the two has to be
    // made in the other.
    EXPECT_EQ(EncodedEntrySize(c.key, c.entry), bytes.size());

    FileList list{{c.key, c.entry}};
    auto stream = EncodeListStream(list);
    ASSERT_TRUE(stream.has_value());
    auto back = DecodeListStream(*stream);
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(*back, list);
  }
}

TEST(ListCodec, ManyEntriesRoundTripAcrossPieces) {
  FileList list;
  // The number i keeps the keys distinct. Hash is empty for multiples of 3 and Size is 0 for
  // multiples of 5, so the list holds entries with both fields, with either one and with neither.
  for (int i = 0; i < 5000; ++i) {
    list["dir" + std::to_string(i % 7) + "/file" + std::to_string(i)] = {
        i % 3 ? kHash : "", i % 5 ? int64_t{i} * 1000003 : 0};
  }
  std::string stream;
  size_t pieces = 0;
  // The last argument sets the piece size, small enough here that the list needs more than ten
  // pieces. Borders may fall inside an entry, so it is the joined text, not a single piece, that
  // has to decode.
  ASSERT_TRUE(EncodeListStream(
      list,
      [&](std::string_view piece) -> Status {
        ++pieces;
        stream += piece;
        return {};
      },
      4096));
  EXPECT_GT(pieces, 10u);
  auto back = DecodeListStream(stream);
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(*back, list);
}

// The sink's own error must come back unchanged, and a call count of 1 shows that nothing is
// offered to the sink once it has failed.
TEST(ListCodec, SinkFailureStopsTheEncoder) {
  FileList list{{"a", {"", 1}}};
  int calls = 0;
  auto status = EncodeListStream(list, [&](std::string_view) -> Status {
    ++calls;
    return Fail(ErrorCode::kIo, "disk full");
  });
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message, "disk full");
  EXPECT_EQ(calls, 1);
}

// ---- what a reader must accept ----------------------------------------------

// Hand-built streams: definitions of any ids and names, fields of any kind.
struct Def {
  // common part {0 name, 1 id}
  static std::string Common(std::string_view name, int64_t id) {
    // Uses the same field steps as a value record. With a name, step 1 reaches field 0 and another
    // step 1 the id; without one, a single step 2 jumps over the name, the way a zero field is
    // left out.
    std::string out;
    if (!name.empty()) out += Uint(1) + Text(name) + Uint(1);
    else out += Uint(2);
    return out + Int(id) + Uint(0);
  }
  static std::string Field(std::string_view name, int64_t type) {
    return Uint(1) + Text(name) + Uint(1) + Int(type) + Uint(0);
  }
  // An empty field list is left out completely, not written with count 0. The kind sits in a field
  // whose step is the kind number plus one, because steps count from before field 0. The outer id
  // is negative to mark a definition, while the common part repeats it as positive.
  static std::string Record(int64_t id, const std::vector<std::pair<std::string, int64_t>>& fields,
                            std::string_view name = "") {
    std::string kind = Uint(1) + Common(name, id);
    if (!fields.empty()) {
      kind += Uint(1) + Uint(fields.size());
      for (const auto& [n, t] : fields) kind += Field(n, t);
    }
    kind += Uint(0);
    return Message(Int(-id) + Uint(listfmt::kRecordKind + 1) + kind + Uint(0));
  }
  // The element id may belong to a type that is defined later or not at all, as nothing is checked
  // here. Map(66, 6, 65) gives exactly the bytes of kMapDefinition.
  static std::string Map(int64_t id, int64_t key, int64_t element, std::string_view name = "") {
    std::string kind = Uint(1) + Common(name, id) + Uint(1) + Int(key) + Uint(1) + Int(element) + Uint(0);
    return Message(Int(-id) + Uint(listfmt::kMapKind + 1) + kind + Uint(0));
  }
  static std::string List(int64_t id, int64_t element) {
    std::string kind = Uint(1) + Common("", id) + Uint(1) + Int(element) + Uint(0);
    return Message(Int(-id) + Uint(listfmt::kListKind + 1) + kind + Uint(0));
  }
  static std::string Array(int64_t id, int64_t element, int64_t length) {
    std::string kind =
        Uint(1) + Common("", id) + Uint(1) + Int(element) + Uint(1) + Int(length) + Uint(0);
    return Message(Int(-id) + Uint(listfmt::kArrayKind + 1) + kind + Uint(0));
  }
  // A custom type carries the common part alone, with no description of its content. Its values
  // can therefore be skipped by their length but not interpreted.
  static std::string Custom(int64_t id, int kind_number) {
    std::string kind = Uint(1) + Common("", id) + Uint(0);
    return Message(Int(-id) + Uint(kind_number + 1) + kind + Uint(0));
  }
};

// The value message of a map with the given raw entries.
std::string Value(int64_t map_id, const std::vector<std::string>& entries) {
  // The id is positive here, which tells a value from a definition, and a 0 byte must follow
  // because the value is not a record. The count comes from entries.size() while the entries are
  // taken as raw bytes, so a test can pass broken ones under a correct count and length.
  std::string body = Int(map_id) + Uint(0) + Uint(entries.size());
  for (const auto& e : entries) body += e;
  return Message(body);
}

TEST(ListDecoder, DefinitionsInOtherOrderWithOtherIdsAndNamesLoadTheSameList) {
  const std::string entry = Text("a/b.txt") + Uint(1) + Text(kHash) + Uint(1) + Int(1234) + Uint(0);
  const FileList expected{{"a/b.txt", {kHash, 1234}}};
  // Types are tied together by id, not by position or name. In the first stream the map refers to
  // id 65 before that record is defined, so references can be resolved only once the definitions
  // have been read.
  const std::vector<std::pair<std::string, std::string>> streams = {
      {"writer's order", Def::Map(66, 6, 65) + Def::Record(65, {{"Hash", 6}, {"Size", 2}}) +
                             Value(66, {entry})},
      {"record first", Def::Record(65, {{"Hash", 6}, {"Size", 2}}) + Def::Map(66, 6, 65) +
                           Value(66, {entry})},
      {"other ids", Def::Map(64, 6, 1000000) + Def::Record(1000000, {{"Hash", 6}, {"Size", 2}}) +
                        Value(64, {entry})},
      {"named types", Def::Map(70, 6, 71, "FileList") +
                          Def::Record(71, {{"Hash", 6}, {"Size", 2}}, "FileEntry") +
                          Value(70, {entry})},
  };
  for (const auto& [name, stream] : streams) {
    auto list = DecodeListStream(stream);
    ASSERT_TRUE(list.has_value()) << name << ": " << list.error().message;
    EXPECT_EQ(*list, expected) << name;
  }
}

// The steps count fields in the order of the stream's own definition. With Size first, step 1
// reaches Size and step 2 reaches Hash, the opposite of the writer's streams. A reader with fixed
// field numbers would take a length for a size.
TEST(ListDecoder, FieldsAreMatchedByNameWhateverTheirNumber) {
  // Size is field 0 and Hash field 1 here.
  const std::string stream = Def::Map(66, 6, 65) + Def::Record(65, {{"Size", 2}, {"Hash", 6}}) +
                             Value(66, {Text("k") + Uint(1) + Int(7) + Uint(1) + Text(kHash) + Uint(0),
                                        Text("only-hash") + Uint(2) + Text(kHash) + Uint(0)});
  auto list = DecodeListStream(stream);
  ASSERT_TRUE(list.has_value()) << list.error().message;
  EXPECT_EQ(*list, (FileList{{"k", {kHash, 7}}, {"only-hash", {kHash, 0}}}));
}

TEST(ListDecoder, MissingFieldsStayZero) {
  const std::string stream = Def::Map(66, 6, 65) + Def::Record(65, {{"Size", 2}}) +
                             Value(66, {Text("k") + Uint(1) + Int(9) + Uint(0)});
  auto list = DecodeListStream(stream);
  ASSERT_TRUE(list.has_value()) << list.error().message;
  EXPECT_EQ(*list, (FileList{{"k", {"", 9}}}));
}

TEST(ListDecoder, ExtraFieldsOfEveryKindAreSkipped) {
  struct Extra {
    std::string name;
    std::string definitions;  // of the extra field's own types
    int64_t type;
    std::string value;
  };
  // Each row gives the types the extra field needs, its type id and one encoded value. The nested
  // kinds test that skipping follows the definitions: in "list of records" the middle element is a
  // record with no fields set, a single closing 0, and "nested record" refers to type 87 before it
  // is defined.
  const std::vector<Extra> extras = {
      {"bool", "", 1, Uint(1)},
      {"int", "", 2, Int(-123456789)},
      {"uint", "", 3, Uint(UINT64_MAX)},
      {"float", "", 4, Hex("F8 40 09 21 FB 54 44 2D 18")},
      {"bytes", "", 5, Text(std::string("\0\1\2", 3))},
      {"text", "", 6, Text("hello")},
      {"complex", "", 7, Hex("FE 40 08") + Hex("FE C0 08")},
      {"list", Def::List(80, 6), 80, Uint(2) + Text("x") + Text("y")},
      {"array", Def::Array(81, 2, 3), 81, Uint(3) + Int(1) + Int(2) + Int(3)},
      {"map", Def::Map(82, 6, 3), 82, Uint(2) + Text("a") + Uint(1) + Text("b") + Uint(0)},
      {"record", Def::Record(83, {{"A", 6}, {"B", 2}}), 83,
       Uint(1) + Text("inner") + Uint(1) + Int(5) + Uint(0)},
      {"list of records", Def::List(84, 85) + Def::Record(85, {{"X", 2}}), 84,
       Uint(3) + Uint(1) + Int(1) + Uint(0) + Uint(0) + Uint(1) + Int(-3) + Uint(0)},
      {"nested record", Def::Record(86, {{"Inner", 87}}) + Def::Record(87, {{"Z", 6}}), 86,
       Uint(1) + Uint(1) + Text("deep") + Uint(0) + Uint(0)},
      {"custom", Def::Custom(88, 4), 88, Text("opaque")},
      {"custom 6", Def::Custom(89, 6), 89, Text("")},
  };
  // Skipping one byte too many or too few would spoil the Size 42 that follows the extra value.
  // The second entry uses step 3 to jump over Hash and the extra field straight to Size, which is
  // field 2 here.
  for (const Extra& extra : extras) {
    SCOPED_TRACE(extra.name);
    // Hash, the extra field, Size: the extra value sits between the two.
    const std::string stream =
        Def::Map(66, 6, 65) + extra.definitions +
        Def::Record(65, {{"Hash", 6}, {"Extra", extra.type}, {"Size", 2}}) +
        Value(66, {Text("k") + Uint(1) + Text(kHash) + Uint(1) + extra.value + Uint(1) + Int(42) +
                       Uint(0),
                   Text("k2") + Uint(3) + Int(1) + Uint(0)});
    auto list = DecodeListStream(stream);
    ASSERT_TRUE(list.has_value()) << list.error().message;
    EXPECT_EQ(*list, (FileList{{"k", {kHash, 42}}, {"k2", {"", 1}}}));
  }
}

TEST(ListDecoder, RepeatedKeyKeepsTheLaterEntry) {
  const std::string defs = Def::Map(66, 6, 65) + Def::Record(65, {{"Hash", 6}, {"Size", 2}});
  // Builds an entry that has Size alone: step 2 passes over Hash, and the 0 closes the record.
  auto sized = [](std::string_view key, int64_t size) {
    return Text(key) + Uint(2) + Int(size) + Uint(0);
  };
  // Repeats within what would be one half, and across the halves.
  const std::string stream = defs + Value(66, {sized("k", 1), sized("a", 1), sized("k", 2),
                                              sized("b", 1), sized("a", 2), sized("k", 3)});
  auto list = DecodeListStream(stream);
  ASSERT_TRUE(list.has_value()) << list.error().message;
  EXPECT_EQ(*list, (FileList{{"k", {"", 3}}, {"a", {"", 2}}, {"b", {"", 1}}}));
  // The later entry replaces the earlier one as a whole. The first "k" has Size 1 and the second
  // has just a Hash, so Size must end as 0; merging the two field by field would wrongly keep the
  // 1.
  auto pair = DecodeListStream(defs + Value(66, {sized("k", 1), Text("k") + Uint(1) + Text(kHash) + Uint(0)}));
  ASSERT_TRUE(pair.has_value()) << pair.error().message;
  EXPECT_EQ(*pair, (FileList{{"k", {kHash, 0}}}));
}

TEST(ListDecoder, NothingAfterTheValueMessageIsRead) {
  FileList list{{"a", {kHash, 1}}};
  std::string stream = *EncodeListStream(list);
  // Hex skips letters that are no hex digits, so "garbage" adds the bytes AB AE. Read as another
  // message these bytes would be refused, so the load succeeds only if reading stops after the
  // value message.
  stream += Hex("FF FF FF FF 80 00 garbage");
  auto back = DecodeListStream(stream);
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(*back, list);
}

// ---- what a reader must refuse ------------------------------------------------

TEST(ListDecoder, RefusesMalformedStreams) {
  // The cases below combine these two correct definitions with one wrong part each, or swap one of
  // them for a wrong one, so that the expected message can be tied to a single cause.
  const std::string map = Def::Map(66, 6, 65);
  const std::string record = Def::Record(65, {{"Hash", 6}, {"Size", 2}});
  const std::string good_entry = Text("k") + Uint(2) + Int(1) + Uint(0);
  struct Case {
    std::string name;
    std::string stream;
    std::string error;  // part of the message
  };
  // Several cases sit right at a limit. Id 63 is reserved while 64 loads in an earlier test, a
  // length of exactly 2^30 (FC 40 00 00 00) is already refused, and step 3 in a record of two
  // fields points to field 2, one past the last. In "bytes left over", substr(1) drops the old
  // length so that Message can count the added byte.
  const std::vector<Case> cases = {
      {"empty input", "", "end of input"},
      {"Size as unsigned", map + Def::Record(65, {{"Hash", 6}, {"Size", 3}}) + Value(66, {}),
       "wrong type for field Size"},
      {"Hash as integer", map + Def::Record(65, {{"Hash", 2}}) + Value(66, {}),
       "wrong type for field Hash"},
      {"field without a name", map + Def::Record(65, {{"", 6}}) + Value(66, {}),
       "field without a name"},
      {"value of an undefined id", map + record + Value(67, {}), "not defined"},
      {"element never defined", map + Value(66, {}), "type id 65 is not defined"},
      {"extra field of an undefined type",
       map + Def::Record(65, {{"Hash", 6}, {"X", 99}}) + Value(66, {}), "type id 99 is not defined"},
      {"extra field of a reserved type",
       map + Def::Record(65, {{"Hash", 6}, {"X", 12}}) + Value(66, {}), "type id 12 is not defined"},
      {"map keyed by integers", Def::Map(66, 2, 65) + record + Value(66, {}), "type mismatch"},
      {"map of texts", Def::Map(66, 6, 6) + Value(66, {}), "type mismatch"},
      {"value of a record type", map + record + Value(65, {}), "type mismatch"},
      {"value of a list type", Def::List(66, 65) + record + Value(66, {}), "type mismatch"},
      {"definition of a low id", Def::Map(63, 6, 65) + record + Value(63, {}), "reserved id 63"},
      {"definition of a predefined id", Def::Record(6, {}) + map + record + Value(66, {}),
       "reserved id 6"},
      {"second definition of an id", map + record + Def::Map(66, 6, 65) + Value(66, {}),
       "defined twice"},
      {"definition with bytes left over",
       Message(Hex(kMapDefinition).substr(1) + Hex("00")) + record + Value(66, {}),
       "left over"},
      {"definition without a kind", Message(Int(-70) + Uint(0)) + map + record + Value(66, {}),
       "without a kind"},
      {"definition of two kinds",
       Message(Int(-70) + Uint(2) + Uint(1) + Def::Common("", 70) + Uint(0) + Uint(1) + Uint(1) +
               Def::Common("", 70) + Uint(0) + Uint(0)),
       "more than one kind"},
      {"byte after the id is not 0", map + record + Message(Int(66) + Uint(1) + Uint(0)),
       "does not start with a 0 byte"},
      {"integer with 9 bytes", map + record + Message(Int(66) + Uint(0) + Hex("F7 00 00 00 00 00 00 00 00 01")),
       "longer than 8 bytes"},
      {"message length of 1 GiB", map + Hex("FC 40 00 00 00") + std::string(16, '\0'),
       "exceeds the 1 GiB limit"},
      {"message ends before its length", map + record + Hex("10 FF 84 00 01"), "unexpected end"},
      {"definitions but no value", map + record, "no list after the type definitions"},
      {"field number out of range", map + record + Value(66, {Text("k") + Uint(3) + Int(1) + Uint(0)}),
       "out of range"},
      {"record without its closing byte", map + record + Value(66, {Text("k") + Uint(2) + Int(1)}),
       "past the end"},
      {"entry count larger than the message", map + record + Message(Int(66) + Uint(0) + Uint(1000)),
       "past the end"},
      {"key longer than the message", map + record + Value(66, {Uint(200) + "abc"}), "past the end"},
      {"bytes after the list", map + record + Message(Int(66) + Uint(0) + Uint(0) + Uint(0)),
       "left over after the list"},
      {"interface value in an extra field",
       map + Def::Record(65, {{"Hash", 6}, {"X", 8}}) +
           Value(66, {Text("k") + Uint(2) + Text("iface") + Uint(0)}),
       "interface"},
      {"list count larger than the message",
       map + Def::List(80, 6) + Def::Record(65, {{"X", 80}}) +
           Value(66, {Text("k") + Uint(1) + Uint(1000000) + Uint(0)}),
       "past the end"},
  };
  // The text must name the particular cause, but each refusal also has to carry the same prefix
  // and the code kCorrupt, so callers can tell bad content from a failed read.
  for (const Case& c : cases) {
    auto list = DecodeListStream(c.stream);
    ASSERT_FALSE(list.has_value()) << c.name;
    EXPECT_NE(list.error().message.find(c.error), std::string::npos)
        << c.name << ": " << list.error().message;
    EXPECT_TRUE(list.error().message.starts_with("list file: ")) << c.name;
    EXPECT_EQ(list.error().code, ErrorCode::kCorrupt) << c.name;
  }
}

// Each 01 byte is a list of one element that is again such a list, so 100000 bytes ask for 100000
// levels. The message is otherwise well formed up to there, so a limit on the depth has to stop
// the descent.
TEST(ListDecoder, DeeplyNestedValuesAreRefusedWithoutExhaustingTheStack) {
  // Type 80 is a list of itself; a value nests one level per byte.
  const std::string stream = Def::Map(66, 6, 65) + Def::List(80, 80) +
                             Def::Record(65, {{"X", 80}}) +
                             Value(66, {Text("k") + Uint(1) + std::string(100000, '\x01') + Uint(0)});
  auto list = DecodeListStream(stream);
  ASSERT_FALSE(list.has_value());
  EXPECT_NE(list.error().message.find("nested too deeply"), std::string::npos);
}

TEST(ListDecoder, EveryTruncatedPrefixFails) {
  // The empty key and the negative size put very short entries into the stream, so the cuts also
  // fall between and inside those.
  FileList list{{"a/b.txt", {kHash, 1234}}, {"", {"", 0}}, {"c", {"", -5}}};
  const std::string stream = *EncodeListStream(list);
  for (size_t n = 0; n < stream.size(); ++n) {
    auto cut = DecodeListStream(std::string_view(stream).substr(0, n));
    EXPECT_FALSE(cut.has_value()) << "prefix of " << n << " bytes loaded";
  }
  EXPECT_TRUE(DecodeListStream(stream).has_value());
}

TEST(ListDecoder, EveryCorruptedByteGivesAListOrAnErrorButNeverCrashes) {
  FileList list{{"a/b.txt", {kHash, 1234}}, {"x", {"", 7}}};
  const std::string stream = *EncodeListStream(list);
  // Puts six values in turn at each position, one position at a time. As a count byte 7F is the
  // largest plain number, 80 announces 128 bytes, F8 eight and FF one. Some changes, such as a
  // different letter in a key, still leave a readable list, so the result is not checked; the test
  // is that each call returns.
  for (size_t i = 0; i < stream.size(); ++i) {
    for (int v : {0x00, 0x01, 0x7F, 0x80, 0xF8, 0xFF}) {
      std::string bad = stream;
      bad[i] = static_cast<char>(v);
      (void)DecodeListStream(bad);
    }
  }
}

}  // namespace
}  // namespace tf::listcodec
