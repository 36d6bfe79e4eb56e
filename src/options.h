// The command-line option parser: a table of options, each bound to one
// Setting, read in the conventional style of long (--name) and one-letter
// (-x) options. It writes its own error and help texts; the caller decides
// how the process ends.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "settings.h"

namespace tf {

/// The Setting an option writes; its type gives the option's kind:
/// text, integer (signed 32-bit), switch, a switch that also knows when it
/// was not given (std::optional<bool>), or a checked text (a key file, read
/// when set, or key patterns; a value that fails the check is an invalid
/// argument).
using OptionTarget =
    std::variant<std::string Settings::*, int32_t Settings::*, bool Settings::*,
                 std::optional<bool> Settings::*, KeySetting Settings::*,
                 PatternSetting Settings::*>;

struct OptionSpec {
  std::string_view name;  // long name: --name
  char letter;            // short name: -x
  std::string_view help;
  OptionTarget target;
};

/// Exit status after a rejected command line or a help request.
inline constexpr int kUsageExitStatus = 2;

/// Parses `args` (everything after the program name) into `settings`.
/// Returns nullopt when parsing succeeded. On an error or -h/--help it has
/// written the error line (twice: `err` and `out`), "Usage of <program>:"
/// and the listing, and returns kUsageExitStatus. The arguments that are
/// no option nor an option's value go to `others` when given, in order.
std::optional<int> ParseOptions(std::span<const OptionSpec> options,
                                std::span<const std::string_view> args,
                                std::string_view program, Settings& settings,
                                std::ostream& out, std::ostream& err,
                                std::vector<std::string_view>* others = nullptr);

/// One line per option, sorted by long name: "  -x, --name <kind>", the
/// help text three columns after the longest such left part, and
/// " (default ...)" when `defaults` holds a non-zero value for it.
std::string FormatOptionListing(std::span<const OptionSpec> options,
                                const Settings& defaults);

}  // namespace tf
