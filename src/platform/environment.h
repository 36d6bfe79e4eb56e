// Reading the process environment.
#pragma once

#include <optional>
#include <string>

namespace tf::platform {

/// The value of environment variable `name` as UTF-8 (on Windows read
/// through the wide API, so a path outside the ANSI code page survives);
/// nothing when it is unset or empty.
std::optional<std::string> EnvironmentValue(const char* name);

}  // namespace tf::platform
