// The two per-file probes that lists are built and repaired from.
// Both are stateless and safe to call from many threads at once, each on
// its own file.
#pragma once

#include <cstdint>
#include <string>

#include "internal/result.h"

namespace tf {

/// MD5 of the file's content as 32 lower-case hex digits. Streams the file
/// in 32 KiB pieces, so memory does not grow with its size. Fails with the
/// OS open or read error unchanged.
Result<std::string> FastFileMD5(const std::string& path);

/// The file's size in bytes, following symbolic links; 0 when the file
/// can't be examined (missing, no access, bad path).
int64_t FileSize(const std::string& path);

}  // namespace tf
