/*
 * Looks the name up in UTF-16 and converts a non-empty value back to UTF-8.
 */
#include "platform/environment.h"

#include <cstdlib>

#include "platform/utf16.h"

namespace tf::platform {

std::optional<std::string> EnvironmentValue(const char* name) {
  const wchar_t* value = ::_wgetenv(Utf16(name).c_str());
  if (value == nullptr || *value == L'\0') return std::nullopt;
  return Utf8(value);
}

}  // namespace tf::platform
