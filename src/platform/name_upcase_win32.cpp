#include "platform/name_upcase.h"

#include <windows.h>

#include "base/utf8.h"
#include "platform/utf16.h"

namespace tf::platform {

std::string UpcaseName(std::string_view name) {
  // Text that is not UTF-8 has no UTF-16 form to map.
  if (name.empty() || !utf8::IsValid(name)) return UpcaseNamePortable(name);
  const std::wstring wide = Utf16(name);
  std::wstring upper(wide.size(), L'\0');
  // Without LCMAP_LINGUISTIC_CASING the mapping is the file system's, the
  // one it matches names by; it maps unit for unit, so the size stays.
  const int n = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(),
                                static_cast<int>(wide.size()), upper.data(),
                                static_cast<int>(upper.size()), nullptr, nullptr, 0);
  if (n != static_cast<int>(wide.size())) return UpcaseNamePortable(name);
  return Utf8(upper);
}

}  // namespace tf::platform
