/*
 * Writes text between quotes so that control and invisible characters show up as escapes. Text is
 * decoded one UTF-8 character at a time, and each character is either copied, given a short escape
 * or written in hex; a byte that cannot be decoded is written in hex by itself. A single byte
 * skips the decoding and is used directly as a character number, then follows the same escaping
 * path.
 */
#include "quoted_text.h"

#include <array>
#include <cstdint>
#include <utility>

namespace tf {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Characters above Latin-1 that are not shown as they are: format
// characters, separators other than the ASCII space, surrogates, private
// use, the noncharacters U+FDD0..U+FDEF (those ending in FFFE/FFFF are
// tested apart) and the unassigned planes 4 to 13.
constexpr std::array<std::pair<char32_t, char32_t>, 27> kHiddenRanges = {{
    {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},
    {0x1680, 0x1680},   {0x180E, 0x180E},   {0x2000, 0x200F},
    {0x2028, 0x202F},   {0x205F, 0x2064},   {0x2066, 0x206F},
    {0x3000, 0x3000},   {0xD800, 0xF8FF},   {0xFDD0, 0xFDEF},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},
    {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x13438},
    {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0x40000, 0xDFFFF},
    {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xF0000, 0xFFFFD},
    {0x100000, 0x10FFFD},
}};

bool IsPrintable(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
  if (c == 0xA0 || c == 0xAD) return false;  // no-break space, soft hyphen
  if (c < 0x100) return true;
  // Masking out the lowest bit and the plane catches both final code points of every plane, such
  // as U+FFFE and U+1FFFF.
  if ((c & 0xFFFE) == 0xFFFE) return false;  // noncharacter of any plane
  for (const auto& [first, last] : kHiddenRanges) {
    if (c >= first && c <= last) return false;
  }
  return true;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Writes exactly `digits` digits, highest first and zero-padded: 0x1B with 2 digits gives "1b",
// with 4 "001b". Higher bits would be cut off, so callers choose a width that fits the value.
void AppendHex(std::string& out, const char* prefix, uint32_t value, int digits) {
  out += prefix;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out += kHexDigits[(value >> shift) & 0xF];
  }
}

void AppendEscaped(std::string& out, char32_t c, char quote) {
  // Must come before the printable test, which would let both characters through bare. Only the
  // quote in use is escaped: an apostrophe stays plain inside double quotes.
  if (c == static_cast<char32_t>(quote) || c == U'\\') {
    out += '\\';
    out += static_cast<char>(c);
    return;
  }
  if (IsPrintable(c)) {
    AppendUtf8(out, c);
    return;
  }
  switch (c) {
    case U'\a': out += "\\a"; return;
    case U'\b': out += "\\b"; return;
    case U'\f': out += "\\f"; return;
    case U'\n': out += "\\n"; return;
    case U'\r': out += "\\r"; return;
    case U'\t': out += "\\t"; return;
    case U'\v': out += "\\v"; return;
    default: break;
  }
  if (c < 0x20 || c == 0x7F) {
    AppendHex(out, "\\x", c, 2);
  } else if (c < 0x10000) {
    AppendHex(out, "\\u", c, 4);
  } else {
    AppendHex(out, "\\U", c, 8);
  }
}

// Decodes one UTF-8 sequence at the front of `text`. Returns the character
// and its length, or length 0 when the first byte does not start a valid,
// shortest-form sequence of a Unicode scalar value.
std::pair<char32_t, size_t> DecodeUtf8(std::string_view text) {
  // `text` must not be empty, as the first byte is read without a check.
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  size_t length = 0;
  char32_t c = 0;
  char32_t min = 0;
  if (lead < 0x80) return {lead, 1};
  if ((lead & 0xE0) == 0xC0) {
    // `min` is the smallest value that needs this length. For C3 A9 the lead gives 3, and (3 << 6)
    // | 0x29 is 0xE9, which passes.
    length = 2, c = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, c = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, c = lead & 0x07, min = 0x10000;
  } else {
    return {0, 0};
  }
  if (text.size() < length) return {0, 0};
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return {0, 0};
    c = (c << 6) | (byte(i) & 0x3F);
  }
  // Turns down overlong forms, such as C0 80 for zero, as well as surrogates and values past the
  // end of Unicode.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {0, 0};
  return {c, length};
}

}  // namespace

std::string QuoteText(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    const auto [c, length] = DecodeUtf8(text);
    if (length == 0) {
      AppendHex(out, "\\x", static_cast<unsigned char>(text[0]), 2);
      // Only one byte is dropped, so decoding resumes at the very next one and a valid character
      // after a broken sequence is kept. A cut-off E2 82 comes out as "\xe2\x82".
      text.remove_prefix(1);
      continue;
    }
    AppendEscaped(out, c, '"');
    text.remove_prefix(length);
  }
  out += '"';
  return out;
}

std::string QuoteByte(unsigned char byte) {
  std::string out = "'";
  // The output is still UTF-8: byte 0xE9 is written as the two bytes C3 A9.
  AppendEscaped(out, byte, '\'');
  out += '\'';
  return out;
}

}  // namespace tf
