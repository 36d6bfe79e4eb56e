// Bringing a local list in line with what the disk holds before it is
// compared: a listed file whose content differs from its entry gets its
// real digest and size, a listed file that is missing leaves the list.
// With a stat cache, a file whose stamp is unchanged since it was last
// hashed is not read (see StatCache::Trusted).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "internal/lists/file_list.h"
#include "internal/tree/cached_hashing.h"

namespace tf {

struct RecheckCounts {
  int64_t checked = 0;  // listed files looked at
  int64_t hashed = 0;   // of those, read and hashed (not known from the cache)
  int64_t changed = 0;  // given another digest or size
  int64_t missing = 0;  // taken out of the list

  friend bool operator==(const RecheckCounts&, const RecheckCounts&) = default;
};

struct RecheckedList {
  FileList list;
  RecheckCounts counts;
};

struct RecheckOptions {
  /// The stat cache to use and keep; "" hashes every listed file.
  std::string cache_path;
  /// The list the cache belongs beside (part of the cache's owner).
  std::string list_path;
  /// Write the cache back (a dry run writes nothing).
  bool write_cache = true;
};

/// The hashing a recheck of `folder` with `options` does, its stat cache
/// read: made ahead of the recheck, so that the cache can be read while
/// the lists load. Null where there is no folder.
std::unique_ptr<CachedHashing> PrepareRecheck(const std::string& folder,
                                              const RecheckOptions& options);

/// Checks every entry of `list` against its file below `folder`. An entry
/// whose file can't be read, or whose key names no file below the folder,
/// stays as it is (and is logged). Never fails as a whole. `prepared`
/// (PrepareRecheck with the same folder and options) is used where given.
RecheckedList RecheckList(FileList list, const std::string& folder, const RecheckOptions& options,
                          std::unique_ptr<CachedHashing> prepared = nullptr);

}  // namespace tf
