// The OS half of the probes: reading a whole file in fixed pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "base/result.h"
#include "internal/digest/file_probe.h"

namespace tf::detail {

/// Opens `file` read-only (a regular file only, reached as ProbeTarget
/// says) and hands its content to `consume` one piece at a time, each at
/// most `buffer.size()` bytes, until end of file. Then `*size` (when given)
/// is the number of bytes handed over. `file.stamp`, when set, gets the
/// open file's stamp before the first piece is read. Fails with the OS open or read
/// error; the file is closed on every path.
[[nodiscard]]
Status StreamFile(const ProbeTarget& file, std::span<std::byte> buffer,
                  const std::function<void(const std::byte*, size_t)>& consume,
                  int64_t* size = nullptr);

/// Opens `file` as StreamFile does, giving the OS handle and, when asked,
/// the size the open found.
[[nodiscard]] Result<intptr_t> OpenProbed(const ProbeTarget& file, int64_t* size = nullptr);

}  // namespace tf::detail
