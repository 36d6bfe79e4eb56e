/*
 * Copies the value out of the C library's storage, treating unset and empty alike.
 */
#include "platform/environment.h"

#include <cstdlib>

namespace tf::platform {

std::optional<std::string> EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace tf::platform
