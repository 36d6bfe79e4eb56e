// Process services: waiting for a process that is not our child, and
// starting a program that outlives us.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tf::platform {

/// Blocks, without a time limit, until process `pid` has ended. Fails at
/// once when it does not exist or can't be watched; a failing wait ends it
/// too. Works for processes that are not children of this one.
[[nodiscard]] Status WaitForProcessExit(int32_t pid);

/// Starts the program at `path` with no arguments (its command line is the
/// name alone) and returns without waiting. It inherits environment and
/// working directory; its standard streams are on the null device. A bare
/// name is looked up the platform's way (see FindProgram).
[[nodiscard]] Status StartDetachedProcess(const std::string& path);

/// Where StartDetachedProcess finds a program. A name with a directory part
/// is used as given. On POSIX a bare name is looked up along `search_path`
/// (PATH) only, in its absolute directories: never in the working
/// directory, so a program planted there can't stand in for the one meant.
/// On Windows the working directory comes first, then PATH, each with the
/// extensions of PATHEXT.
[[nodiscard]]
Result<std::string> FindProgram(const std::string& name, std::string_view search_path);

}  // namespace tf::platform
