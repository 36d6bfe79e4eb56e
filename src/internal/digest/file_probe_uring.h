// Reading files for hashing through io_uring (Linux with liburing; elsewhere
// these calls do nothing and the plain reads are used).
//
// Hashing a small file takes an open, a read, a look for the end and a
// close: four system calls for a few KiB, and on virtual machines each
// call costs about as much as hashing 2 KiB. Through io_uring the open and
// the first two reads go to the kernel as one linked request, so a file of
// up to 32 KiB costs a single call. Each thread keeps its own ring.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "internal/digest/file_probe.h"
#include "base/result.h"

namespace tf::detail {

/// Streams `file` to `consume` like StreamFile (a regular file only, no
/// link followed below its folder), with `size` the bytes read. Nothing
/// (and nothing consumed) when io_uring can't be used on this thread or
/// for this file, so the caller reads the file itself.
std::optional<Status> StreamFileThroughRing(const ProbeTarget& file, std::span<std::byte> buffer,
                                            const std::function<void(const std::byte*, size_t)>& consume,
                                            int64_t* size);

/// Closes the file this thread's ring still holds from its last read (the
/// close otherwise rides along with the next file's request).
void ReleaseRingFiles();

}  // namespace tf::detail
