/*
 * Changes settings the caller owns, directly through references. Input that fails to parse or load
 * shows up only in the log. Each handler still replies "ok" and returns kContinue, so the reply
 * never tells whether a value was accepted.
 */
#include "interactive_settings_commands.h"

#include <string>

#include "log/logger.h"
#include "option_values.h"

namespace tf {
namespace {


}  // namespace

Next setText(std::string& setting, std::string_view message, std::string_view value,
             ReplyWriter& replies) {
  setting.assign(value);
  // Any of these may be a URL; a URL may carry a user name and password.
  log::AppLog().Info(message, {log::Url("to", setting)});
  replies.Write("ok\n");
  return Next::kContinue;
}

// The member pointer, unlike a plain reference, lets the same field also be read from a fresh
// Settings for its default.
Next setCount(int32_t Settings::*setting, std::string_view name, Settings& settings,
              std::string_view argument, ReplyWriter& replies) {
  int32_t& value = settings.*setting;
  const Result<int32_t> parsed = ParseDecimalValue(argument);
  if (parsed) {
    value = *parsed;
  } else {
    // The fallback is the setting's own default.
    value = Settings{}.*setting;
    // The default is already stored here, so the message names the number now in force.
    log::AppLog().Error(
        "failed to parse no of " + std::string(name) + ", using " + std::to_string(value),
        {log::Err(parsed.error())});
  }
  log::AppLog().Info("set " + std::string(name), {log::Int("to", value)});
  replies.Write("ok\n");
  return Next::kContinue;
}

Next setVerifyKey(Settings& settings, std::string_view path, ReplyWriter& replies) {
  if (const Status set = settings.verifykey.Set(path); !set) {
    log::AppLog().Error("failed to load verifykey",
                        {log::Err(set.error()), log::Str("to", settings.verifykey.path())});
  } else {
    log::AppLog().Info("set verifykey", {log::Str("to", settings.verifykey.path())});
  }
  replies.Write("ok\n");
  return Next::kContinue;
}

Next toggle(bool& setting, std::string_view message, ReplyWriter& replies) {
  // Relative, not absolute: two calls in a row restore the starting value.
  setting = !setting;
  log::AppLog().Info(message, {log::Bool("to", setting)});
  replies.Write("ok\n");
  return Next::kContinue;
}

}  // namespace tf
