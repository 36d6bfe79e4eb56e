// How long a path the file system can hold. A path past the limit fails
// only once the folders before it have been made, so it is checked whole
// first.
#pragma once

#include <string>

#include "base/result.h"

namespace tf::platform {

/// Fails (with the system's "name too long" error, op "mkdir") when no
/// file can exist at `path`: on Windows past 32767 UTF-16 units in its
/// long form or with an element past 255; on POSIX with an element past
/// NAME_MAX bytes (the whole length is no limit there: folders are walked
/// one at a time).
Status CheckPathFits(const std::string& path);

}  // namespace tf::platform
