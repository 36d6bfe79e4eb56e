/*
 * Makes RetryWhileHeld run its attempt once and never look for holders.
 */
#include "platform/held_files.h"

namespace tf::platform {

bool IsHeldOpen(const Error&) { return false; }

std::string FileHolders(const std::vector<std::string>&) { return ""; }

}  // namespace tf::platform
