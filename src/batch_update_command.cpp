#include "batch_commands.h"

namespace tf {
void upd(const Settings&) {}
}  // namespace tf
