// ASCII text helpers for protocol words (HTTP headers, URL escapes, option
// values): none of them looks at the locale, and bytes above 0x7F are
// never letters, digits or blanks.
#pragma once

#include <cstddef>
#include <string_view>

namespace tf::ascii {

/// `c` with A-Z made a-z; every other byte as it is.
constexpr char ToLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool IsAlnum(char c) { return IsAlpha(c) || IsDigit(c); }

/// The value of `c` as a digit of any base up to 36 (0-9, then a-z or A-Z
/// for 10-35), or 36 for anything else, so `DigitValue(c) < base` tells
/// whether `c` is a digit of `base`.
constexpr int DigitValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 36;
}

/// The value of a hex digit (either case), or -1.
constexpr int HexDigitValue(char c) {
  const int value = DigitValue(c);
  return value < 16 ? value : -1;
}

constexpr bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ToLower(a[i]) != ToLower(b[i])) return false;
  }
  return true;
}

constexpr bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

/// Spaces and tabs: what HTTP header values and option words pad with.
inline constexpr std::string_view kBlanks = " \t";

/// `text` without the bytes of `chars` at its start, its end, or both.
constexpr std::string_view TrimStart(std::string_view text, std::string_view chars = kBlanks) {
  while (!text.empty() && chars.find(text.front()) != std::string_view::npos) text.remove_prefix(1);
  return text;
}
constexpr std::string_view TrimEnd(std::string_view text, std::string_view chars = kBlanks) {
  while (!text.empty() && chars.find(text.back()) != std::string_view::npos) text.remove_suffix(1);
  return text;
}
constexpr std::string_view Trim(std::string_view text, std::string_view chars = kBlanks) {
  return TrimEnd(TrimStart(text, chars), chars);
}

}  // namespace tf::ascii
