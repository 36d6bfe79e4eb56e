#include "batch_commands.h"

namespace tf {
void shw(const Settings&) {}
void noob(const Settings&) {}
}  // namespace tf
