// Byte layout of a list file, shared by the writer and the reader.
//
// A list file is one zlib stream (RFC 1950: header 78 9C at the default
// level, deflate data, Adler-32 of the uncompressed bytes, big-endian).
// The writer ends the deflate data with a sync flush (an empty stored
// block) and a final empty stored block. Uncompressed, it holds the list
// stream, a sequence of self-describing messages:
//
// * Unsigned integer: 0..127 is one byte. Larger values are a count byte
//   (the negated byte count: FF for 1 byte ... F8 for 8) followed by the
//   value big-endian in the fewest bytes. 128 = FF 80, 256 = FE 01 00.
// * Signed integer: v >= 0 maps to 2v, v < 0 to 2(-v-1)+1, sent unsigned.
//   0 = 00, -1 = 01, 1 = 02, 1234 = FE 09 A4.
// * Text: byte length (unsigned), then the bytes.
// * Record value: for every field that is not zero, in ascending field
//   number, the field delta (number minus the previous one, starting from
//   -1) and the value; then a 0 byte. Nested records likewise.
// * List value: element count, then every element. Map value: entry count,
//   then key and element of every entry (zero values sent too).
// * Message: body length (unsigned, < 2^30), then the body.
//   - Type definition: body = signed minus id, then a definition record.
//   - Value: body = signed type id, then the value; a value that is not a
//     record is preceded by a 0 byte (its single implicit field's delta).
// * Definition record (id 16): exactly one of its fields is sent, and says
//   the kind: 0 array {0 common, 1 element id, 2 length}, 1 list {0 common,
//   1 element id}, 2 record {0 common, 1 list of {0 name, 1 type id}},
//   3 map {0 common, 1 key id, 2 element id}, 4..6 custom-encoded kinds
//   {0 common}, whose values are sent as a byte count and the bytes.
//   The common part is {0 name (text), 1 id (signed)}.
//
// The writer always sends exactly three messages: the map type (id 66:
// text -> 65), the entry record (id 65: "Hash" text, "Size" signed), and
// the list as a map value of type 66. Neither type carries a name.
#pragma once

#include <cstdint>

namespace tf::listfmt {

// Predefined type ids.
inline constexpr int64_t kBoolId = 1;
inline constexpr int64_t kIntId = 2;
inline constexpr int64_t kUintId = 3;
inline constexpr int64_t kFloatId = 4;
inline constexpr int64_t kBytesId = 5;
inline constexpr int64_t kTextId = 6;
inline constexpr int64_t kComplexId = 7;
inline constexpr int64_t kInterfaceId = 8;
// Ids 16..23 describe types; 9..15 and 24..63 are reserved.
inline constexpr int64_t kFirstDefinableId = 64;

// The ids our writer gives its two types; readers accept any id >= 64.
inline constexpr int64_t kEntryRecordId = 65;
inline constexpr int64_t kListMapId = 66;

// Field numbers of the definition record: the one that is sent names the
// kind of type being defined.
enum DefinitionKind : int {
  kArrayKind = 0,
  kListKind = 1,
  kRecordKind = 2,
  kMapKind = 3,
  kCustomKindFirst = 4,
  kCustomKindLast = 6,
};

// Record field names of FileEntry, matched byte for byte.
inline constexpr const char* kHashField = "Hash";
inline constexpr const char* kSizeField = "Size";

// A message body must stay below 1 GiB, for writer and reader alike.
inline constexpr uint64_t kMaxMessageBytes = uint64_t{1} << 30;

// No OS path holds more than this many bytes, so no list key may either.
inline constexpr uint64_t kMaxKeyBytes = 32767;

// The list stream may be at most this many times the list file's size.
// Real lists leave deflate at a few times their size; a bigger ratio can
// only be a stream built to cost memory.
inline constexpr uint64_t kMaxInflateRatio = 64;

// Unsigned integers take at most this many bytes after the count byte.
inline constexpr int kMaxIntegerBytes = 8;

// The zlib stream our writer produces: header for deflate with a 32 KiB
// window at the default level, and the final empty stored block it ends
// with (after the sync flush's empty stored block).
inline constexpr unsigned char kZlibHeader[2] = {0x78, 0x9C};
inline constexpr unsigned char kFinalEmptyStoredBlock[5] = {0x01, 0x00, 0x00, 0xFF, 0xFF};

}  // namespace tf::listfmt
