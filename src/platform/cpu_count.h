// How many processors this process may run on.
#pragma once

namespace tf::platform {

/// Processors in the process's affinity set, or the machine's processor
/// count where that set can't be read or is empty; at least 1. Read once,
/// when first asked, and fixed from then on.
int ProcessorCount();

}  // namespace tf::platform
