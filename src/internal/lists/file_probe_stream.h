// The OS half of FastFileMD5: reading a whole file in fixed pieces.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>

#include "internal/result.h"

namespace tf::detail {

/// Opens `path` read-only and hands its content to `consume` one piece at
/// a time, each at most `buffer.size()` bytes, until end of file. Fails
/// with the OS open or read error; the file is closed on every path.
Status StreamFile(const std::string& path, std::span<std::byte> buffer,
                  const std::function<void(const std::byte*, size_t)>& consume);

}  // namespace tf::detail
