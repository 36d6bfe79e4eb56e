// What a caller may ask of a folder scan or a repair besides the folder.
#pragma once

#include "base/work_counters.h"
#include "internal/lists/key_patterns.h"

namespace tf {

struct ScanOptions {
  /// Keys left out: never hashed, listed or reported as unknown; null
  /// leaves nothing out.
  const KeyPatterns* exclude = nullptr;
  /// Advanced as files are found and hashed (a failed file counts as
  /// done with no bytes); null: not counted.
  WorkCounters* progress = nullptr;
};

/// Whether `options` leaves `key` out.
inline bool LeavesOut(const ScanOptions& options, std::string_view key) {
  return options.exclude != nullptr && options.exclude->Matches(key);
}

}  // namespace tf
