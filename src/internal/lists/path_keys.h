// List keys <-> OS paths.
//
// Keys always use "/". OS paths use the platform's rules: on Windows "\"
// with drive letters and UNC volumes, on POSIX "/" (where "\" is an ordinary
// byte of a file name). Both rule sets are available on every platform so
// the Windows rules can be tested anywhere; the program uses kNativePathRules.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace tf {

enum class PathRules { kWindows, kPosix };

#ifdef _WIN32
inline constexpr PathRules kNativePathRules = PathRules::kWindows;
#else
inline constexpr PathRules kNativePathRules = PathRules::kPosix;
#endif

/// The separator the rules write ('\\' or '/').
char PathSeparator(PathRules rules = kNativePathRules);

/// Lexical clean: separators unified and collapsed, "." dropped, "x/.."
/// pairs removed, ".." after a root dropped, no trailing separator unless
/// the result is a root, volume prefix kept, "" becomes ".".
std::string CleanPath(std::string_view path, PathRules rules = kNativePathRules);

/// Joins two path parts and cleans the result. Empty parts are ignored
/// (both empty gives ""); a bare drive "C:" is joined without separator;
/// the join never makes a UNC path unless `first` is one.
std::string JoinPath(std::string_view first, std::string_view second,
                     PathRules rules = kNativePathRules);

/// Path of a file under `folder` -> list key. Drops as many bytes of `path`
/// as `folder` has after trailing native separators are trimmed, turns
/// native separators into "/" and strips leading "/". Callers pass the
/// folder spelled exactly as `path` begins (the cleaned walk root).
std::string ToMapKey(std::string_view folder, std::string_view path,
                     PathRules rules = kNativePathRules);

/// Whether every element of `key` can be a file name under `rules`: never
/// with a NUL byte; under Windows rules the key must be valid UTF-8, and no
/// element may hold <>:"|?* or a control character, end in a dot or a
/// space, be longer than 255 UTF-16 units, or be named after a device
/// (CON, PRN, AUX, NUL, COM0-9, LPT0-9, COM and LPT with a superscript 1,
/// 2 or 3; with or without an extension).
bool KeyFitsOsPath(std::string_view key, PathRules rules = kNativePathRules);

/// List key -> OS path under `folder`, cleaned. Fails with kRefused for a
/// key that would leave the folder or that no OS path can hold
/// (KeyFitsOsPath). The key is always taken as relative:
/// leading separators never make it absolute.
[[nodiscard]]
Result<std::string> ToOSPath(std::string_view folder, std::string_view key,
                             PathRules rules = kNativePathRules);

/// The key as an OS path relative to the folder, cleaned: what ToOSPath
/// joins to the folder ("." when the key names the folder itself). Refuses
/// what ToOSPath refuses.
[[nodiscard]]
Result<std::string> ToRelativeOSPath(std::string_view key, PathRules rules = kNativePathRules);

/// The key of a relative OS path as ToRelativeOSPath gives it ("/"
/// separators again).
std::string KeyOfRelativeOSPath(std::string_view relative, PathRules rules = kNativePathRules);

}  // namespace tf
