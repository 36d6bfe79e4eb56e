// What each platform twin of cpu_count gives the portable ProcessorCount().
#pragma once

namespace tf::platform {

/// Processors in the process's affinity set; 0 when it can't be read.
int AffinityProcessorCount();
/// Processors the machine has online; 0 when that can't be read.
int MachineProcessorCount();

}  // namespace tf::platform
