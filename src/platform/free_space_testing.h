// Test seam of FreeSpace: tests play a file system that is (nearly) full
// without filling one. The program itself never includes this.
#pragma once

#include <string>

#include "base/result.h"

namespace tf::platform {

/// Where FreeSpace asks; nullptr restores the platform's. Not for
/// concurrent use with callers.
using FreeSpaceSource = Result<int64_t> (*)(const std::string& path);
void SetFreeSpaceSourceForTesting(FreeSpaceSource source);

}  // namespace tf::platform
