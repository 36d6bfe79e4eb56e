// The program's version. The build writes it once (the project version in
// CMake); the help, the interactive greeting and the User-Agent take it
// from here.
#pragma once

#ifndef TALLYFORGE_VERSION
#error "TALLYFORGE_VERSION is set by the build for everything that links tf_base"
#endif

namespace tf {

inline constexpr const char* kVersion = TALLYFORGE_VERSION;

}  // namespace tf
