// What happens when the program itself faults (a bad pointer, a stack
// overflow) in any of its threads.
#pragma once

namespace tf::platform {

/// Makes a fault in any thread end the whole process at once with a
/// non-zero status, so a caller (a launcher, a build script) never takes a
/// crashed run for a finished one. Call once, first thing in main.
void EndProcessOnFault();

}  // namespace tf::platform
