// The recheck of the disk that `upd`, `update` and `check` run on the
// local list before comparing it, when the recheck setting is on.
#pragma once

#include "local_bootstrap.h"
#include "settings.h"

namespace tf {

/// Nothing unless `settings.recheck`; then a step that brings the local
/// list in line with the files below `folder` (RecheckList), using and
/// keeping the stat cache beside `filea` (none for a URL, and a dry run
/// writes none), and logs Info "recheck done" with its counts. The cache
/// starts loading at once, beside whatever comes before the step runs.
LocalListStep recheckStep(const Settings& settings);

}  // namespace tf
