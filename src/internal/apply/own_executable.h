// The running executable's path, as the self-update code sees it.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace tf {

/// Full path of the running executable as the platform reported it on the
/// first call, which the entry point makes at start-up; the same answer
/// for the rest of the process.
[[nodiscard]] Result<std::string> OwnExecutablePath();

/// Makes every pair of backslashes one, scanning from the left without
/// overlap ("\\\" becomes "\\"), except the pair that opens a network path.
std::string CollapseDoubledBackslashes(std::string_view path);

}  // namespace tf
