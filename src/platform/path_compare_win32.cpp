#include "platform/path_compare.h"

#include <windows.h>

#include <string>

namespace tf::platform {
namespace {

// UTF-8 -> UTF-16; false when the text is not valid UTF-8.
bool Widen(std::string_view text, std::wstring& wide) {
  wide.clear();
  if (text.empty()) return true;
  const int size = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                         static_cast<int>(text.size()), nullptr, 0);
  if (size <= 0) return false;
  wide.resize(static_cast<size_t>(size));
  return ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                               static_cast<int>(text.size()), wide.data(), size) == size;
}

}  // namespace

bool SamePathText(std::string_view a, std::string_view b) {
  std::wstring wide_a;
  std::wstring wide_b;
  // Texts that are not UTF-8 can only be the same name byte for byte.
  if (!Widen(a, wide_a) || !Widen(b, wide_b)) return a == b;
  // Ordinal comparison ignoring case uses the system's simple upper-case
  // mapping, the same one NTFS uses to match names.
  return ::CompareStringOrdinal(wide_a.data(), static_cast<int>(wide_a.size()), wide_b.data(),
                                static_cast<int>(wide_b.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace tf::platform
