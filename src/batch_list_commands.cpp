#include "batch_commands.h"

namespace tf {
void bld(const Settings&) {}
void cmp(const Settings&) {}
void rep(const Settings&) {}
}  // namespace tf
