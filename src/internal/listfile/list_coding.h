// Primitives of the list stream (layout in list_format.h): unsigned and
// signed integers and texts. Put* appends to a byte string; Get* consumes
// from a ByteReader and never reads past its end. The pairs are symmetric:
// Get after Put gives the value back and consumes exactly *Size() bytes.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/listfile/list_format.h"

namespace tf::listcodec {

/// A window of bytes that Get* consume from the front.
struct ByteReader {
  const uint8_t* pos = nullptr;
  const uint8_t* end = nullptr;

  ByteReader() = default;
  ByteReader(const uint8_t* data, size_t size) : pos(data), end(data + size) {}
  explicit ByteReader(std::string_view bytes)
      : ByteReader(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) {}

  size_t remaining() const { return static_cast<size_t>(end - pos); }
  bool empty() const { return pos == end; }
};

/// Why a Get failed.
enum class GetStatus : uint8_t {
  kOk,
  kTruncated,       // the bytes end inside the value
  kIntegerTooLong,  // a count byte announcing more than 8 bytes
};

// ---- unsigned integers ----------------------------------------------------

/// Bytes PutUint writes for `value` (1..9).
inline size_t UintSize(uint64_t value) {
  if (value < 0x80) return 1;
  return 1 + static_cast<size_t>((64 - std::countl_zero(value) + 7) / 8);
}

inline void PutUint(std::string* dst, uint64_t value) {
  if (value < 0x80) {
    dst->push_back(static_cast<char>(value));
    return;
  }
  const int bytes = static_cast<int>(UintSize(value)) - 1;
  char buf[9];
  buf[0] = static_cast<char>(-bytes);
  for (int i = bytes; i > 0; --i) {
    buf[i] = static_cast<char>(value & 0xFF);
    value >>= 8;
  }
  dst->append(buf, static_cast<size_t>(bytes) + 1);
}

/// How many bytes follow `first`, the first byte of an unsigned integer
/// (0 when it holds the value itself; above kMaxIntegerBytes is an error).
inline int UintBytesAfter(uint8_t first) { return first < 0x80 ? 0 : -static_cast<int8_t>(first); }

inline GetStatus GetUint(ByteReader& in, uint64_t* value) {
  if (in.pos == in.end) return GetStatus::kTruncated;
  const uint8_t first = *in.pos;
  if (first < 0x80) {
    *value = first;
    ++in.pos;
    return GetStatus::kOk;
  }
  const int bytes = UintBytesAfter(first);
  if (bytes > listfmt::kMaxIntegerBytes) return GetStatus::kIntegerTooLong;
  if (in.remaining() < static_cast<size_t>(bytes) + 1) return GetStatus::kTruncated;
  uint64_t v = 0;
  for (int i = 1; i <= bytes; ++i) v = (v << 8) | in.pos[i];
  in.pos += bytes + 1;
  *value = v;
  return GetStatus::kOk;
}

// ---- signed integers ------------------------------------------------------

/// The unsigned form of a signed value: 2v, or 2(-v-1)+1 for negative v.
inline uint64_t SignedToUnsigned(int64_t value) {
  const uint64_t u = static_cast<uint64_t>(value);
  return value < 0 ? ((~u) << 1) | 1 : u << 1;
}

inline int64_t UnsignedToSigned(uint64_t u) {
  return (u & 1) ? static_cast<int64_t>(~(u >> 1)) : static_cast<int64_t>(u >> 1);
}

inline size_t IntSize(int64_t value) { return UintSize(SignedToUnsigned(value)); }

inline void PutInt(std::string* dst, int64_t value) { PutUint(dst, SignedToUnsigned(value)); }

inline GetStatus GetInt(ByteReader& in, int64_t* value) {
  uint64_t u = 0;
  const GetStatus status = GetUint(in, &u);
  if (status == GetStatus::kOk) *value = UnsignedToSigned(u);
  return status;
}

// ---- texts ----------------------------------------------------------------

inline size_t TextSize(std::string_view text) { return UintSize(text.size()) + text.size(); }

inline void PutText(std::string* dst, std::string_view text) {
  PutUint(dst, text.size());
  dst->append(text);
}

/// Sets `*text` to a view into the reader's bytes (valid while they are).
inline GetStatus GetText(ByteReader& in, std::string_view* text) {
  uint64_t length = 0;
  ByteReader probe = in;
  const GetStatus status = GetUint(probe, &length);
  if (status != GetStatus::kOk) return status;
  if (length > probe.remaining()) return GetStatus::kTruncated;
  *text = std::string_view(reinterpret_cast<const char*>(probe.pos), static_cast<size_t>(length));
  in.pos = probe.pos + length;
  return GetStatus::kOk;
}

}  // namespace tf::listcodec
