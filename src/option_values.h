// Reading option and setting values: integers in the usual prefixed forms
// or in decimal alone, and switch spellings. The error texts end up inside
// the option parser's "invalid argument ..." line and in setting logs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tf {

/// A signed 32-bit integer: optional "+" or "-", then decimal digits, or
/// 0x/0X (hex), 0o/0O or a leading 0 (octal), 0b/0B (binary). Fails with
/// "parsing \"...\": invalid syntax" or "... value out of range".
[[nodiscard]] Result<int32_t> ParseIntegerValue(std::string_view text);

/// A signed 32-bit integer in decimal only: optional "+" or "-", then one
/// or more digits 0-9, nothing else. Fails like ParseIntegerValue.
[[nodiscard]] Result<int32_t> ParseDecimalValue(std::string_view text);

/// 1, t, T, TRUE, true, True -> on; 0, f, F, FALSE, false, False -> off.
/// Anything else fails with "parsing \"...\": invalid syntax".
[[nodiscard]] Result<bool> ParseSwitchValue(std::string_view text);

}  // namespace tf
