// The program keeps every text, file names included, in UTF-8; Windows'
// wide API speaks UTF-16. Every name crosses into the OS through these, so
// names outside the ANSI code page survive.
#pragma once

#ifdef _WIN32

#include <string>
#include <string_view>

namespace tf::platform {

/// UTF-8 as UTF-16 (invalid bytes become U+FFFD).
std::wstring Utf16(std::string_view utf8);

/// UTF-16 from the OS as UTF-8 (unpaired surrogates become U+FFFD).
std::string Utf8(std::wstring_view utf16);

/// A path for the wide file API: UTF-16, and made absolute with the
/// long-path prefix ("\\?\", "\\?\UNC\") when it is too long for the
/// plain form, so folders nested past MAX_PATH still open.
std::wstring OsPath(std::string_view utf8_path);

}  // namespace tf::platform

#endif
