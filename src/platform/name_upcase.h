// How Windows matches file names: two names are one file when they are
// equal after each UTF-16 unit of the basic plane is upper-cased by the
// file system's own one-to-one mapping ("Data" and "DATA", "σ" and "Σ");
// characters beyond the basic plane, and letters whose upper case maps
// back to another lower case ("µ", "ς", "ß"), stay as they are.
#pragma once

#include <string>
#include <string_view>

namespace tf::platform {

/// `name` (UTF-8) upper-cased by the mapping that scripts/gen-name-upcase
/// draws from Unicode, the same on every platform. Bytes that are not
/// valid UTF-8 stay as they are.
std::string UpcaseNamePortable(std::string_view name);

/// The same by the running system's own file-name mapping where it has one
/// (Windows); elsewhere UpcaseNamePortable.
std::string UpcaseName(std::string_view name);

}  // namespace tf::platform
