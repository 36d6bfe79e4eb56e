// Test seam of the file-system layer: the program itself never includes
// this.
#pragma once

namespace tf::platform {

/// Makes CurrentUmask read the umask afresh at its next call, for tests
/// that change it (the program never does, so it is otherwise read once).
void RereadUmaskForTesting();

}  // namespace tf::platform
