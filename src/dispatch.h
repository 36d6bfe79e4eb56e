// The batch dispatcher.
#pragma once

#include <string_view>

#include "batch_commands.h"
#include "settings.h"

namespace tf {

/// Runs the batch command named by `settings.command` (exact, case-sensitive
/// match); an unknown name gets a message on standard error and the help.
/// Gives how the command ended.
BatchStatus run(const Settings& settings);

/// Whether `name` is exactly the name of a batch command (noob included).
bool IsBatchCommandName(std::string_view name);

}  // namespace tf
