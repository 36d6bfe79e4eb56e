// What a caller may ask of a folder scan or a repair besides the folder.
#pragma once

#include "internal/lists/key_patterns.h"

namespace tf {

struct ScanOptions {
  /// Keys left out: never hashed, listed or reported as unknown; null
  /// leaves nothing out.
  const KeyPatterns* exclude = nullptr;
};

/// Whether `options` leaves `key` out.
inline bool LeavesOut(const ScanOptions& options, std::string_view key) {
  return options.exclude != nullptr && options.exclude->Matches(key);
}

}  // namespace tf
