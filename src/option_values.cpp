#include "option_values.h"

#include <array>

#include "base/ascii.h"
#include "quoted_text.h"

namespace tf {
namespace {

std::unexpected<Error> SyntaxError(std::string_view text) {
  return Fail(ErrorCode::kInvalidArgument, "parsing " + QuoteText(text) + ": invalid syntax");
}

std::unexpected<Error> RangeError(std::string_view text) {
  return Fail(ErrorCode::kInvalidArgument,
              "parsing " + QuoteText(text) + ": value out of range");
}

// Splits an optional "+" or "-" off the front of `text`.
std::string_view WithoutSign(std::string_view text, bool& negative) {
  negative = !text.empty() && text.front() == '-';
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  return text;
}

// The value of `digits` in `base` with the sign applied; `text` is the
// whole argument, for the error.
Result<int32_t> DigitsValue(std::string_view text, std::string_view digits, int base, bool negative) {
  // Accumulate the magnitude; anything beyond 2^31 is out of range for
  // either sign, but the remaining digits must still be valid.
  constexpr uint64_t kLimit = uint64_t{1} << 31;
  uint64_t magnitude = 0;
  bool overflow = false;
  for (const char c : digits) {
    const int digit = ascii::DigitValue(c);
    if (digit >= base) return SyntaxError(text);
    if (!overflow) {
      magnitude = magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
      overflow = magnitude > kLimit;
    }
  }
  if (overflow || (!negative && magnitude == kLimit)) return RangeError(text);
  return negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude))
                  : static_cast<int32_t>(magnitude);
}

}  // namespace

Result<int32_t> ParseIntegerValue(std::string_view text) {
  bool negative = false;
  std::string_view digits = WithoutSign(text, negative);
  if (digits.empty()) return SyntaxError(text);

  int base = 10;
  if (digits[0] == '0') {
    // "0x" alone is no hex number: it falls through to octal and fails on
    // the "x", as does "08".
    const char marker = digits.size() >= 3 ? ascii::ToLower(digits[1]) : '\0';
    if (marker == 'x' || marker == 'o' || marker == 'b') {
      base = marker == 'x' ? 16 : marker == 'o' ? 8 : 2;
      digits.remove_prefix(2);
    } else {
      base = 8;
      digits.remove_prefix(1);
    }
  }
  return DigitsValue(text, digits, base, negative);
}

Result<int32_t> ParseDecimalValue(std::string_view text) {
  bool negative = false;
  const std::string_view digits = WithoutSign(text, negative);
  if (digits.empty()) return SyntaxError(text);
  return DigitsValue(text, digits, 10, negative);
}

Result<bool> ParseSwitchValue(std::string_view text) {
  static constexpr std::array<std::string_view, 6> kOn = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::array<std::string_view, 6> kOff = {"0", "f", "F", "FALSE", "false", "False"};
  for (const auto spelling : kOn) {
    if (text == spelling) return true;
  }
  for (const auto spelling : kOff) {
    if (text == spelling) return false;
  }
  return SyntaxError(text);
}

}  // namespace tf
