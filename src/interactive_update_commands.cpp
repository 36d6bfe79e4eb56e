#include "interactive_commands.h"

namespace tf {
Next update(Settings&, ReplyWriter&) { return Next::kContinue; }
Next updatefiles(Settings&, std::string_view, ReplyWriter&) { return Next::kContinue; }
Next deletefiles(Settings&, std::string_view, ReplyWriter&) { return Next::kContinue; }
Next selfupdate(Settings&, std::string_view, ReplyWriter&) { return Next::kContinue; }
}  // namespace tf
