/*
 * Quotes text for messages. QuoteText decodes its input character by character, QuoteByte widens a
 * single byte to a character, and both pass the result to AppendEscaped. That tries the cases in
 * order: the quote or backslash, printable characters, the named escapes, and last a hex escape of
 * fixed width.
 */
#include "quoted_text.h"

#include <array>
#include <cstdint>
#include <utility>

#include "base/utf8.h"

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
  // The mask drops the plane number and the lowest bit, so one test finds both noncharacters of
  // each plane: 0x1FFFF and 0x1FFFE both leave 0xFFFE.
  if ((c & 0xFFFE) == 0xFFFE) return false;  // noncharacter of any plane
  for (const auto& [first, last] : kHiddenRanges) {
    if (c >= first && c <= last) return false;
  }
  return true;
}

void AppendHex(std::string& out, const char* prefix, uint32_t value, int digits) {
  out += prefix;
  // Highest digit first, with leading zeros kept: 0x0A in two digits shifts by 4, then by 0, and
  // gives "0a".
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out += kHexDigits[(value >> shift) & 0xF];
  }
}

void AppendEscaped(std::string& out, char32_t c, char quote) {
  // Only the quote that surrounds the text is escaped, so an apostrophe stays bare inside double
  // quotes.
  if (c == static_cast<char32_t>(quote) || c == U'\\') {
    out += '\\';
    out += static_cast<char>(c);
    return;
  }
  if (IsPrintable(c)) {
    utf8::Append(out, c);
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

}  // namespace

std::string QuoteText(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    const auto [c, length] = utf8::Decode(text);
    // Length 0 marks bytes that do not decode. Just one is consumed, so decoding resumes at the
    // very next byte and a valid character there is kept.
    if (length == 0) {
      AppendHex(out, "\\x", static_cast<unsigned char>(text[0]), 2);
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
  AppendEscaped(out, byte, '\'');
  out += '\'';
  return out;
}

}  // namespace tf
