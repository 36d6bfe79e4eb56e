// Hashing the files of one folder with the stat cache beside a list: a
// file whose stamp the cache vouches for (StatCache::Trusted) is not read,
// and every file looked at goes into the cache written for the next run.
// The recheck before an update and `rep -e` both hash this way.
#pragma once

#include <mutex>
#include <optional>
#include <span>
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
  // The stamp taken before the file was read; none without a cache.
  std::optional<platform::FileStamp> stamp;
  // The cache's entry that vouched for it, when from_cache.
  const CachedEntry* known = nullptr;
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
  /// Missing: kNotFound. Safe from many threads at once. With `record`
  /// false the caller records the result itself (Record).
  [[nodiscard]] Result<CachedHash> Hash(std::string_view key, const ProbeTarget& target,
                                        const FileHasher* read = nullptr, bool trust = true,
                                        bool record = true);

  /// Hash (unrecorded) of files the cache has no entry of, given in
  /// `targets`: each is read in turn, then all are hashed side by side
  /// (HashFilesSideBySide), which costs a fraction of hashing small files
  /// one by one. out[i] is what Hash would give for targets[i].
  void HashUnknown(std::span<const ProbeTarget> targets, std::span<Result<CachedHash>> out) const;

  /// The entries of the cache this run started from, in key order (none
  /// without a usable cache).
  std::span<const CachedEntry> Cached() const { return old_.entries(); }

  /// Whether `entry` (one of Cached()) vouches for its file, found at
  /// `relative` below `root`, as it stands: one stat, nothing read.
  /// False for any failure as well (Hash then tells what the file is).
  /// Safe from many threads at once.
  [[nodiscard]] bool Vouches(const CachedEntry& entry, const platform::BeneathRoot& root,
                             const char* relative) const;

  /// Keeps `entry`, which vouched for its file (Vouches), for next time.
  void RecordKnown(const CachedEntry& entry);

  /// Keeps `hashed` (from Hash) as what the cache says of `key` next time.
  /// Keys recorded in byte order cost the least. Safe from many threads.
  void Record(std::string_view key, const CachedHash& hashed);

  /// Writes what this run recorded to the cache (no cache: nothing);
  /// a failure is logged, never fatal: the next run hashes again. Where
  /// every key of the cache was recorded from it, and nothing else, the
  /// cache on disk already says all of it and is left as it is.
  void Save();

 private:
  std::string cache_path_;
  std::optional<StatCacheOwner> owner_;
  StatCache old_;
  int64_t resolution_ = 0;
  // The moment every stamp this run records is taken after.
  int64_t as_of_ = 0;
  std::mutex next_mutex_;
  // What the next cache holds: the old cache's entries that vouched for
  // their files again (as they are), and the files hashed.
  std::vector<const CachedEntry*> next_known_;
  std::vector<CachedEntry> next_hashed_;
};

}  // namespace tf
