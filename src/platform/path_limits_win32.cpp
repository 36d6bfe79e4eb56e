#include "platform/path_limits.h"

#include <windows.h>

#include <string_view>

#include "platform/fs.h"
#include "platform/utf16.h"

namespace tf::platform {
namespace {

// The longest path Windows can hold, in UTF-16 units, and the longest name
// of one element.
constexpr size_t kMaxPathUnits = 32767;
constexpr size_t kMaxNameUnits = 255;

}  // namespace

Status CheckPathFits(const std::string& path) {
  // The long form ("\\?\" and the whole path) is what reaches the system.
  const std::wstring wide = OsPath(path);
  bool fits = wide.size() <= kMaxPathUnits;
  for (size_t start = 0; fits && start <= wide.size();) {
    size_t end = wide.find_first_of(L"\\/", start);
    if (end == std::wstring::npos) end = wide.size();
    fits = end - start <= kMaxNameUnits;
    start = end + 1;
  }
  if (!fits) return Fail(OsError("mkdir", path, ERROR_FILENAME_EXCED_RANGE));
  return {};
}

}  // namespace tf::platform
