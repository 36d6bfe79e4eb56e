/*
 * Scans a key byte by byte for URL trouble, then asks the Windows path rules; the first hit gives
 * the reason.
 */
#include "internal/lists/fetchable_key.h"

#include "internal/lists/path_keys.h"

namespace tf {

std::optional<std::string> WhyKeyCannotBeFetched(std::string_view key) {
  for (const char c : key) {
    if (c == '#') return "\"#\" starts the fragment of a URL";
    if (c == '?') return "\"?\" starts the query of a URL";
    if (c == '%') return "\"%\" starts an escape in a URL";
    // Without the cast, UTF-8 bytes could compare as negative.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return "control character in the name";
  }
  if (!KeyFitsOsPath(key, PathRules::kWindows)) return "a name Windows can't hold";
  return std::nullopt;
}

}  // namespace tf
