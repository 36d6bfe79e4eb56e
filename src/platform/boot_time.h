// When the machine last started, to tell whether what a process wrote
// without flushing it to stable storage can still be there: it is, unless
// the machine restarted (a power cut) since.
#pragma once

#include <cstdint>

namespace tf::platform {

/// The wall-clock time of the last start of the machine, in seconds since
/// 1970 (UTC); time spent suspended counts as running.
int64_t BootTime();

/// The wall-clock time now, in seconds since 1970 (UTC).
int64_t WallClockSeconds();

}  // namespace tf::platform
