// Whether standard error is a terminal a person watches (a Windows console
// included), and how wide it is: the progress line is redrawn in place
// only there.
#pragma once

#include <optional>

namespace tf::platform {

/// The width in columns of the terminal that standard error writes to
/// (80 when it does not say), or nothing when standard error is no
/// terminal (a pipe, a file, the null device).
std::optional<int> StderrTerminalColumns();

}  // namespace tf::platform
