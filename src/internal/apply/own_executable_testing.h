// Test seam of OwnExecutablePath: tests fake the running executable's path
// or a failure to find it. The program itself never includes this.
#pragma once

#include <string>

#include "base/result.h"

namespace tf {

/// Where OwnExecutablePath asks; nullptr restores the platform's. Not for
/// concurrent use with callers.
using ExecutablePathSource = Result<std::string> (*)();
void SetExecutablePathSourceForTesting(ExecutablePathSource source);

}  // namespace tf
