// How much room a file system has left.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"

namespace tf::platform {

/// Bytes this process may still write on the file system that holds
/// `path` (an existing file or directory): what quotas and the space kept
/// for the administrator leave, not the whole free space.
Result<int64_t> FreeSpace(const std::string& path);

/// The platform's answer, which FreeSpace gives unless a test replaced it.
Result<int64_t> SystemFreeSpace(const std::string& path);

}  // namespace tf::platform
