// The OS half of the probes: opening a folder for relative access, reading
// a whole file in fixed pieces, and a file's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "internal/lists/file_probe.h"
#include "internal/result.h"

namespace tf::detail {

/// An open folder handle for ProbeFolder, or -1.
intptr_t OpenProbeFolder(const std::string& folder);
void CloseProbeFolder(intptr_t handle);

/// Opens `file` read-only and hands its content to `consume` one piece at
/// a time, each at most `buffer.size()` bytes, until end of file. Then
/// `*size` (when given) is the open file's size as read to its end. Fails
/// with the OS open or read error; the file is closed on every path.
Status StreamFile(const ProbeTarget& file, std::span<std::byte> buffer,
                  const std::function<void(const std::byte*, size_t)>& consume,
                  int64_t* size = nullptr);

/// Closes whatever StreamFile keeps open on this thread between calls.
void ReleaseThreadFiles();

/// Size of `file` following links, or 0 when it can't be examined.
int64_t StatSize(const ProbeTarget& file);

}  // namespace tf::detail
