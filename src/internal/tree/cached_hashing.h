// Hashing the files of one folder with the stat cache beside a list: a
// file whose stamp the cache vouches for (StatCache::Trusted) is not read,
// and every file looked at goes into the cache written for the next run.
// The recheck before an update and `rep -e` both hash this way.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "internal/digest/file_probe.h"
#include "internal/tree/folder_scan.h"
#include "internal/tree/stat_cache.h"

namespace tf {

struct CachedHash {
  HashedFile file;
  bool from_cache = false;  // known from the cache, the file not read
};

class CachedHashing {
 public:
  /// Opens the cache at `cache_path` beside the list `list_path` for the
  /// files below `folder`; "" for `cache_path` uses and keeps none. A
  /// cache that can't be trusted as a whole (StatCache::Load) is ignored.
  CachedHashing(const std::string& folder, const std::string& list_path,
                const std::string& cache_path);
  CachedHashing(const CachedHashing&) = delete;
  CachedHashing& operator=(const CachedHashing&) = delete;

  /// The digest and size of the listed file `key`, found at `target`
  /// (which must name a folder that is open). Its stamp is taken before it
  /// is read, so a write while it is read leaves a stamp that no longer
  /// matches next time. `read` hashes what the cache can't vouch for (null:
  /// HashFileAndSize); with `trust` false every file is read and recorded.
  /// Missing: kNotFound. Safe from many threads at once.
  [[nodiscard]] Result<CachedHash> Hash(std::string_view key, const ProbeTarget& target,
                                        const FileHasher* read = nullptr, bool trust = true);

  /// Writes what this run recorded to the cache (no cache: nothing);
  /// a failure is logged, never fatal: the next run hashes again.
  void Save();

 private:
  std::string cache_path_;
  std::optional<StatCacheOwner> owner_;
  StatCache old_;
  int64_t resolution_ = 0;
  std::mutex next_mutex_;
  StatCache next_;
};

}  // namespace tf
