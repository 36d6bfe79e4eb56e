// Files that another process holds open. On Windows such a file can't be
// replaced, moved or removed while the game still runs, an antivirus scan
// or an indexer reads it: the operation fails with a sharing violation or
// "access denied", and mostly succeeds a moment later. POSIX lets a
// rename or a removal through whoever has the file open.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/result.h"

namespace tf::platform {

/// Whether `error` is what an operation on a file another process holds
/// open fails with (on POSIX, never).
bool IsHeldOpen(const Error& error);

/// Runs `attempt`, and again while it fails with IsHeldOpen, waiting 10 ms
/// before the first retry and twice as long before each next, 2 s in all.
/// When it still fails so, the error's `holders` name the processes that
/// hold any of `paths` open, where the system can tell. Gives the last
/// outcome.
Status RetryWhileHeld(const std::vector<std::string>& paths, const std::function<Status()>& attempt);

/// The processes that have any of `paths` open, as "name (pid)" joined by
/// ", "; "" when none is known (or the system can't tell).
std::string FileHolders(const std::vector<std::string>& paths);

}  // namespace tf::platform
