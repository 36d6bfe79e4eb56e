#include "interactive_settings_commands.h"

#include <string>

#include "log/logger.h"
#include "option_values.h"

namespace tf {
namespace {

constexpr int32_t kDefaultWorkers = 10;

}  // namespace

Next setText(std::string& setting, std::string_view message, std::string_view value,
             ReplyWriter& replies) {
  setting.assign(value);
  // Any of these may be a URL; a URL may carry a user name and password.
  log::AppLog().Info(message, {log::Url("to", setting)});
  replies.Write("ok\n");
  return Next::kContinue;
}

Next setWorkers(Settings& settings, std::string_view argument, ReplyWriter& replies) {
  const Result<int32_t> parsed = ParseDecimalValue(argument);
  if (parsed) {
    settings.workers = *parsed;
  } else {
    log::AppLog().Error("failed to parse no of workers, using 10", {log::Err(parsed.error())});
    settings.workers = kDefaultWorkers;
  }
  log::AppLog().Info("set workers", {log::Int("to", settings.workers)});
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
