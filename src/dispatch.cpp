#include "dispatch.h"

#include <algorithm>
#include <array>
#include <iostream>
#include <string_view>

#include "batch_commands.h"
#include "help.h"

namespace tf {
namespace {

struct BatchCommand {
  std::string_view name;
  BatchStatus (*handler)(const Settings&);
};

// noob stays out of the help text on purpose; it is for diagnosing lists.
constexpr std::array<BatchCommand, 6> kBatchCommands = {{
    {"bld", bld},
    {"cmp", cmp},
    {"rep", rep},
    {"upd", upd},
    {"shw", shw},
    {"noob", noob},
}};

}  // namespace

BatchStatus run(const Settings& settings) {
  for (const BatchCommand& command : kBatchCommands) {
    if (settings.command == command.name) return command.handler(settings);
  }
  std::cerr << "try a command i understand..\n\n";
  printHelp();
  return BatchStatus::kUsage;
}

bool IsBatchCommandName(std::string_view name) {
  return std::ranges::find(kBatchCommands, name, &BatchCommand::name) != kBatchCommands.end();
}

}  // namespace tf
