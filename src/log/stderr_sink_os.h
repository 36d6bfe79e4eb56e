// What each platform twin gives the shared standard error sink.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/result.h"

namespace tf::log {

/// Writes some of `bytes` to the process's standard error (0 when
/// interrupted before any); how many.
[[nodiscard]] Result<size_t> WriteSomeToStderr(std::string_view bytes);

}  // namespace tf::log
