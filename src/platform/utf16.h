// The program keeps every text, file names included, in UTF-8; Windows'
// wide API speaks UTF-16. Every name crosses into the OS through these, so
// names outside the ANSI code page survive.
#pragma once

#ifdef _WIN32

#include <string>
#include <string_view>

namespace tf::platform {

/// What Utf16 gives for text that is not valid UTF-8: a name that every
/// file API refuses as invalid ("|" is in no file name, and unlike "*",
/// "?", "<" and ">" no wildcard of a directory search). Such text has no
/// UTF-16 form, and replacing its bad bytes would make different names one
/// ("\xfe" and "\xff" both "\ufffd").
inline constexpr wchar_t kNotUtf8[] = L"|not UTF-8|";

/// UTF-8 as UTF-16; text that is not valid UTF-8 is refused as kNotUtf8.
std::wstring Utf16(std::string_view utf8);

/// UTF-16 from the OS as UTF-8 (unpaired surrogates become U+FFFD).
std::string Utf8(std::wstring_view utf16);

/// A path for the wide file API: UTF-16, and made absolute with the
/// long-path prefix ("\\?\", "\\?\UNC\") when it is too long for the
/// plain form, so folders nested past MAX_PATH still open. A path that is
/// not valid UTF-8 names no file (kNotUtf8).
std::wstring OsPath(std::string_view utf8_path);

}  // namespace tf::platform

#endif
