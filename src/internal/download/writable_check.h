// Whether an existing destination may be replaced.
#pragma once

#include <string>

#include "base/result.h"

namespace tf {

/// Fails with the OS error when an existing file can't be written (read-only
/// or locked), so it is kept as it is rather than replaced.
[[nodiscard]] Status CheckWritable(const std::string& path);

}  // namespace tf
