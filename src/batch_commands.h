// The batch commands the dispatcher runs. Each reads the Settings, writes
// its results to standard output and its complaints to standard error.
#pragma once

#include "settings.h"

namespace tf {

/// How a batch command ended; it becomes the process exit status, so a
/// script can tell a failed publish or update from a good one.
enum class BatchStatus : int {
  kDone = 0,    // did what was asked (cmp: whatever the differences)
  kFailed = 1,  // a list not loaded or saved, a refused folder, a key that failed
  kUsage = 2,   // a setting it needs is missing, or the command is unknown
};

BatchStatus bld(const Settings& settings);
BatchStatus cmp(const Settings& settings);
BatchStatus rep(const Settings& settings);
BatchStatus upd(const Settings& settings);
BatchStatus shw(const Settings& settings);
BatchStatus noob(const Settings& settings);

}  // namespace tf
