#include "interactive_settings_commands.h"

#include <limits>
#include <string>

#include "log/logger.h"

namespace tf {
namespace {

std::string SyntaxError(std::string_view text) {
  return "parsing \"" + std::string(text) + "\": invalid syntax";
}

}  // namespace

Result<int32_t> ParseWorkers(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) {
    return Fail(ErrorCode::kCorrupt, SyntaxError(text));
  }
  // The magnitude of the most negative value is one more than the largest.
  const int64_t limit = negative ? -int64_t{std::numeric_limits<int32_t>::min()}
                                 : int64_t{std::numeric_limits<int32_t>::max()};
  int64_t magnitude = 0;
  bool out_of_range = false;
  for (const char c : digits) {
    if (c < '0' || c > '9') {
      return Fail(ErrorCode::kCorrupt, SyntaxError(text));
    }
    if (!out_of_range) {
      magnitude = magnitude * 10 + (c - '0');
      out_of_range = magnitude > limit;
    }
  }
  if (out_of_range) {
    return Fail(ErrorCode::kCorrupt, "parsing \"" + std::string(text) + "\": value out of range");
  }
  return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

Next setText(std::string& setting, std::string_view message, std::string_view value,
             ReplyWriter& replies) {
  setting.assign(value);
  // Any of these may be a URL; a URL may carry a user name and password.
  log::AppLog().Info(message, {log::Url("to", setting)});
  replies.Write("ok\n");
  return Next::kContinue;
}

Next setCount(int32_t Settings::*setting, std::string_view name, Settings& settings,
              std::string_view argument, ReplyWriter& replies) {
  int32_t& value = settings.*setting;
  const Result<int32_t> parsed = ParseWorkers(argument);
  if (parsed) {
    value = *parsed;
  } else {
    // The fallback is the setting's own default.
    value = Settings{}.*setting;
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
  setting = !setting;
  log::AppLog().Info(message, {log::Bool("to", setting)});
  replies.Write("ok\n");
  return Next::kContinue;
}

}  // namespace tf
