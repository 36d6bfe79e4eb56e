// What each platform twin of the file system code gives the portable
// part in fs.cpp.
#pragma once

#include <cstddef>
#include <string>

#include "platform/fs.h"

namespace tf::platform {

/// The code for an OS error number (errno, or GetLastError()).
ErrorCode OsErrorCode(int err);
/// The OS's text for an error number, as an error message shows it.
std::string OsErrorText(int err);

/// Reads the file from its start into `buffer` until `capacity` bytes or
/// its end; how many were read.
[[nodiscard]] Result<size_t> ReadFilePrefix(const std::string& path, char* buffer,
                                            size_t capacity);

}  // namespace tf::platform
