// JSON rendering shared by the console and the file log formats.
#pragma once

#include <string>
#include <string_view>

#include "log/logger.h"

namespace tf::log {

/// Appends `text` as a JSON string: quote and backslash escaped, \n \r \t,
/// other bytes below 0x20 as \u00xx, each byte of invalid UTF-8 as \ufffd;
/// everything else (valid UTF-8 included) unchanged.
void AppendJsonString(std::string& out, std::string_view text);

/// Appends the shortest decimal that reads back to `value`, never in
/// exponent form; NaN and the infinities as the strings "NaN", "+Inf", "-Inf".
void AppendJsonFloat(std::string& out, double value);

/// Appends the JSON value of a field. Returns false, appending nothing,
/// for an absent error (such a field has no member at all).
bool AppendJsonValue(std::string& out, const FieldValue& value);

}  // namespace tf::log
