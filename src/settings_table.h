// The command-line options of the program, one per Setting.
#pragma once

#include <span>

#include "options.h"

namespace tf {

/// All options in registration order, each bound to its Setting. The
/// defaults are those of a freshly made Settings.
std::span<const OptionSpec> SettingsOptions();

}  // namespace tf
