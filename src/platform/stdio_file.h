// C stdio streams for the program's UTF-8 paths.
#pragma once

#include <cstdio>
#include <string>

namespace tf::platform {

/// std::fopen for a UTF-8 path; sets errno the same way. (On Windows a
/// plain fopen would read the path in the ANSI code page.)
std::FILE* OpenStdioFile(const std::string& path, const char* mode);

}  // namespace tf::platform
