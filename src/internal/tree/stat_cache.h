// The stat cache beside a local list, "<list>.stat": for each key, the
// stamp its file had (size, modification and change time, identity) and
// the digest of its content then. A file whose stamp is still the same
// need not be read to know its digest, under the rule in Trusted().
//
// The file is text, written whole and atomically:
//
//   tallyforge stat cache 1
//   folder <volume> <index> <length>:<folder as given>
//   list <length>:<list path as given>
//   as-of <ns since 1970>
//   <size> <modified ns> <changed ns> <volume> <index> <md5> <length>:<key>
//   ...
//   end <entries> <FNV-1a 64 of all bytes before this line, hex>
//
// A cache that is missing, cut short, damaged, of another version, or made
// for another folder or list is not used at all (it is rebuilt by the next
// save); nothing in it is ever trusted then.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/file_stamp.h"

namespace tf {

struct CachedFile {
  platform::FileStamp stamp;
  std::string hash;
};

/// One key's line of the cache.
struct CachedEntry {
  std::string key;
  CachedFile file;
};

/// What a cache belongs to: the folder, by the path given and by the
/// identity of the directory it names, and the list it sits beside.
struct StatCacheOwner {
  std::string folder;
  uint64_t folder_volume = 0;
  uint64_t folder_index = 0;
  std::string list;

  friend bool operator==(const StatCacheOwner&, const StatCacheOwner&) = default;
};

class StatCache {
 public:
  /// The owner for `folder` and the list at `list`; fails when the folder
  /// can't be examined.
  [[nodiscard]] static Result<StatCacheOwner> OwnerOf(const std::string& folder,
                                                      const std::string& list);

  /// The cache at `path` if it is whole and belongs to `owner`; otherwise
  /// an empty cache (why is logged when a file was there).
  static StatCache Load(const std::string& path, const StatCacheOwner& owner);
  /// The cache as `text` holds it, or nothing (see Load).
  static Result<StatCache> Parse(std::string_view text, const StatCacheOwner& owner);

  /// The cached digest of `key` where the file's `stamp` lets it be
  /// trusted: every recorded field is the same, and the file was last
  /// modified and changed more than `resolution` ns before the cache's
  /// as-of moment (a write within the same timestamp tick would leave the
  /// stamp alone).
  /// Null otherwise.
  const std::string* Trusted(std::string_view key, const platform::FileStamp& stamp,
                             int64_t resolution) const;
  /// The same, giving the whole entry.
  const CachedEntry* TrustedEntry(std::string_view key, const platform::FileStamp& stamp,
                                  int64_t resolution) const;
  /// Whether `entry` (one of entries()) vouches for a file of its key
  /// whose stamp is `stamp`, under the same rule.
  bool Trusts(const CachedEntry& entry, const platform::FileStamp& stamp, int64_t resolution) const;

  /// Whether the cache has an entry of `key`.
  bool Has(std::string_view key) const {
    const auto it = Find(key);
    return it != entries_.end() && it->key == key;
  }

  /// Every entry, in key order.
  std::span<const CachedEntry> entries() const { return entries_; }

  /// Sets the entry of `key`. Cheap for keys recorded in byte order; for
  /// many keys in any order, FromRecords.
  void Record(std::string key, const platform::FileStamp& stamp, std::string hash);

  /// The cache of `records` as of `as_of`, the later of two records of one
  /// key winning (as Record does), in any order.
  static StatCache FromRecords(std::vector<CachedEntry> records, int64_t as_of);

  /// The moment every stamp in the cache was taken after (ns since 1970).
  int64_t as_of() const { return as_of_; }
  void set_as_of(int64_t ns) { as_of_ = ns; }
  size_t size() const { return entries_.size(); }

  /// The file's text (see the top of this header).
  std::string Serialize(const StatCacheOwner& owner) const;
  /// Writes the cache to `path` atomically; `before_naming` is told the
  /// temporary file's path before a file of that name is made (see
  /// AtomicWriteOptions), and a failure there stops the write.
  [[nodiscard]] Status Save(
      const std::string& path, const StatCacheOwner& owner,
      std::function<Status(const std::string& temp_path)> before_naming = {}) const;

 private:
  // Sorted by key, each key once: the keys are a list's, which a server
  // chose, and no choice of them may make a lookup slow; and a sorted
  // array is read, searched and written in one sweep, without a node to
  // allocate per entry.
  std::vector<CachedEntry> entries_;
  int64_t as_of_ = 0;

  // The first entry whose key is not below `key`.
  std::vector<CachedEntry>::const_iterator Find(std::string_view key) const;
};

/// Where the stat cache of the list at `list_path` lives.
inline std::string StatCachePath(const std::string& list_path) { return list_path + ".stat"; }

}  // namespace tf
