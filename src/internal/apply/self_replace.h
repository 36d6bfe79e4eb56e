// Swapping the running executable for a new file.
#pragma once

#include <string>

#include "base/result.h"

namespace tf {

/// True when `path`, used exactly as given, names the running executable
/// (compared as the platform compares paths).
bool IsMe(const std::string& path);

/// Moves the running executable to "<exe>.old" and `new_path` into its
/// place, restoring the backup when the second move fails.
[[nodiscard]] Status ReplaceSelf(const std::string& new_path);

}  // namespace tf
