// Whether an existing destination may be replaced.
#pragma once

#include <string>

#include "base/result.h"
#include "platform/beneath.h"

namespace tf {

/// Fails with the OS error when an existing file can't be written (read-only
/// or locked), so it is kept as it is rather than replaced.
[[nodiscard]] Status CheckWritable(const platform::BeneathEntry& file);

}  // namespace tf
