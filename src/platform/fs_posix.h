// POSIX pieces shared by the file-system files of this folder.
#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/fs.h"

namespace tf::platform {

/// The status a stat() result describes.
FileStatus FromStat(const struct stat& st);

/// Removes `name` in the directory `dir` (AT_FDCWD: `name` is a path), a
/// file or an empty directory; a link is removed itself. Errors name `path`.
[[nodiscard]] Status RemoveAt(int dir, const char* name, const std::string& path);

}  // namespace tf::platform
