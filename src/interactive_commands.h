// The commands of the interactive mode beyond the settings commands. Each
// returns whether the mode goes on.
#pragma once

#include <string_view>

#include "base/reply_writer.h"
#include "settings.h"

namespace tf {

enum class Next { kContinue, kEndMode };

Next check(Settings& settings, ReplyWriter& replies);
Next repair(Settings& settings, ReplyWriter& replies);
Next checksizes(Settings& settings, ReplyWriter& replies);
Next checkmissing(Settings& settings, ReplyWriter& replies);

Next update(Settings& settings, ReplyWriter& replies);
Next updatefiles(Settings& settings, std::string_view keys, ReplyWriter& replies);
Next deletefiles(Settings& settings, std::string_view keys, ReplyWriter& replies);
Next selfupdate(Settings& settings, std::string_view path, ReplyWriter& replies);

}  // namespace tf
