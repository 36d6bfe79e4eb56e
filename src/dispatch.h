// The batch dispatcher.
#pragma once

#include "batch_commands.h"
#include "settings.h"

namespace tf {

/// Runs the batch command named by `settings.command` (exact, case-sensitive
/// match); an unknown name gets a message on standard error and the help.
/// Gives how the command ended.
BatchStatus run(const Settings& settings);

}  // namespace tf
