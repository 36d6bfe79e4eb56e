#include "entry_point.h"

namespace tf {
int RunMain(int, char**) { return 0; }
}  // namespace tf
