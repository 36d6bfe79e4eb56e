/*
 * Turns a mode word into letters, type bits first, then permissions.
 */
#include "platform/stdin_info.h"

#include <string_view>

namespace tf::platform {

std::string FileModeText(uint32_t mode) {
  constexpr std::string_view kTypeLetters = "dalTLDpSugct?";
  constexpr std::string_view kPermissionLetters = "rwxrwxrwx";
  std::string text;
  // Index 0 tests bit 31 and index 12 tests bit 19, so the letters must keep the order of
  // FileModeBits.
  for (size_t i = 0; i < kTypeLetters.size(); ++i) {
    if (mode & (1u << (31 - i))) text += kTypeLetters[i];
  }
  if (text.empty()) text.push_back('-');
  for (size_t i = 0; i < kPermissionLetters.size(); ++i) {
    text += (mode & (1u << (8 - i))) ? kPermissionLetters[i] : '-';
  }
  return text;
}

}  // namespace tf::platform
