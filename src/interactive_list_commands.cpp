#include "interactive_commands.h"

namespace tf {
Next check(Settings&, ReplyWriter&) { return Next::kContinue; }
Next repair(Settings&, ReplyWriter&) { return Next::kContinue; }
Next checksizes(Settings&, ReplyWriter&) { return Next::kContinue; }
Next checkmissing(Settings&, ReplyWriter&) { return Next::kContinue; }
}  // namespace tf
