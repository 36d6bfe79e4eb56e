// Test seam of the rotating writer: tests wait for the background clean-up
// before they look at the backups. The program itself never includes this.
#pragma once

#include "log/rotating_writer.h"

namespace tf::log {

/// Blocks until no clean-up is running or waiting.
void WaitForCleanupForTesting(RotatingWriter& writer);

}  // namespace tf::log
