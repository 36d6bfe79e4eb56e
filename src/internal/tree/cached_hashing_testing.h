// Test seam for hashing with the stat cache: the timestamp resolution it
// assumes, so a test can tell the racy case apart without waiting seconds.
#pragma once

#include <cstdint>

namespace tf {

/// Makes CachedHashing assume `resolution` ns for every folder; 0 goes
/// back to asking the file system.
void SetStatCacheResolutionForTesting(int64_t resolution);

}  // namespace tf
