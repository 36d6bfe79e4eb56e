// The settings commands of the interactive mode: each changes one Setting
// in place, logs the new value and replies "ok".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/reply_writer.h"
#include "base/result.h"
#include "interactive_commands.h"
#include "settings.h"

namespace tf {

/// Sets a text Setting to `value` unchanged and logs `message` with `to`
/// (user name and password of a URL value masked).
Next setText(std::string& setting, std::string_view message, std::string_view value,
             ReplyWriter& replies);

/// Sets the integer Setting `name` ("workers", "retries", "stall") from
/// `argument`, falling back to its default when it doesn't parse: logs
/// Error "failed to parse no of <name>, using <default>", then Info
/// "set <name>" with `to`, and replies "ok".
Next setCount(int32_t Settings::*setting, std::string_view name, Settings& settings,
              std::string_view argument, ReplyWriter& replies);

/// Sets `verifykey` and reads the key. A key that can't be read is logged
/// and leaves checking on but unusable (every list load then fails) until
/// a good key is set; "" turns checking off. Replies "ok" either way.
Next setVerifyKey(Settings& settings, std::string_view path, ReplyWriter& replies);

/// Inverts a switch Setting and logs `message` with the new value.
Next toggle(bool& setting, std::string_view message, ReplyWriter& replies);

}  // namespace tf
