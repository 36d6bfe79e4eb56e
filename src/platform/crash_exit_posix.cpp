#include "platform/crash_exit.h"

namespace tf::platform {

// The default action of SIGSEGV, SIGBUS and the like already ends the
// process by that signal, which every caller sees as a failure.
void EndProcessOnFault() {}

}  // namespace tf::platform
