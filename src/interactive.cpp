#include "interactive.h"

namespace tf {
void runInteractive(Settings&, int, ReplyWriter&, QuitQueue&) {}
}  // namespace tf
