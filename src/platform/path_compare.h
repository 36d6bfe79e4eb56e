// Comparing path texts the way the platform compares file names.
#pragma once

#include <string_view>

namespace tf::platform {

/// True when two path texts are the same name to the file system: byte for
/// byte on POSIX (names differing in case are different files there),
/// case-insensitively with simple case folding on Windows. Purely textual:
/// neither text is cleaned, made absolute or looked up on disk.
bool SamePathText(std::string_view a, std::string_view b);

}  // namespace tf::platform
