// One update per folder at a time. Every command that may change the
// folder or its local list holds this lock for its whole run, in a dry run
// too; commands that only read take none.
#pragma once

#include <optional>
#include <vector>

#include "platform/exclusive_lock.h"
#include "settings.h"

namespace tf {

/// The locks of one folder and one local list, released on destruction.
class UpdateLock {
 public:
  explicit UpdateLock(std::vector<platform::ExclusiveLock> held) : held_(std::move(held)) {}

 private:
  std::vector<platform::ExclusiveLock> held_;
};

/// Takes, without waiting, the lock of the local list (the file "<filea>"
/// + kLockSuffix beside it; none for a list by URL) and of `folder`. While
/// another process holds either: logs Error "folder is being updated by
/// another process" (`folder`, `filea`) and gives nothing. A lock that
/// can't be taken for another reason (no folder yet, no room for the lock
/// file) is logged at Warn and the command goes on without it: refusing
/// would keep every update from such a place.
std::optional<UpdateLock> lockForUpdate(const Settings& settings);

}  // namespace tf
