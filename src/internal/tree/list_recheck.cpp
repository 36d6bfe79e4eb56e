#include "internal/tree/list_recheck.h"

#include <atomic>
#include <optional>
#include <vector>

#include "internal/digest/file_probe.h"
#include "internal/lists/path_keys.h"
#include "internal/tree/hashing_pool.h"
#include "internal/tree/list_recheck_testing.h"
#include "internal/tree/stat_cache.h"
#include "log/logger.h"
#include "platform/beneath.h"
#include "platform/file_stamp.h"

namespace tf {
namespace {

std::atomic<int64_t> g_resolution_for_testing{0};

enum class Found {
  kUnexamined,  // no file to look at: the entry stays as it is
  kCached,      // the stamp vouches for the cached digest
  kHashed,
  kMissing,
};

struct Examined {
  Found found = Found::kUnexamined;
  platform::FileStamp stamp;
  std::string hash;
  int64_t size = 0;
};

// One listed file: its stamp, then either the cached digest it vouches
// for or the digest read from the file. The stamp is taken before the
// read, so a write while the file is read leaves a stamp that no longer
// matches next time.
Examined Examine(std::string_view key, const std::string& folder,
                 const platform::BeneathRoot& root, const ProbeFolder& probe_folder,
                 const StatCache& cache, int64_t resolution) {
  Examined examined;
  auto path = ToOSPath(folder, key);
  auto relative = ToRelativeOSPath(key);
  if (!path || !relative) return examined;  // a key that leaves the folder names no file of it
  auto stamp = platform::StampBeneath(root, *relative, *path);
  if (!stamp) {
    if (stamp.error().IsNotFound()) {
      examined.found = Found::kMissing;
    } else {
      log::InternalLog().Error("failed to Hash", {log::Str("file", *path), log::Err(stamp.error())});
    }
    return examined;
  }
  examined.stamp = *stamp;
  if (const std::string* hash = cache.Trusted(key, *stamp, resolution)) {
    examined.found = Found::kCached;
    examined.hash = *hash;
    examined.size = stamp->size;
    return examined;
  }
  auto hashed = HashFileAndSize(ProbeTarget{*path, &probe_folder, relative->c_str()});
  if (!hashed) {
    if (hashed.error().IsNotFound()) {
      examined.found = Found::kMissing;
    } else {
      log::InternalLog().Error("failed to Hash", {log::Str("file", *path), log::Err(hashed.error())});
    }
    return examined;
  }
  examined.found = Found::kHashed;
  examined.hash = std::move(hashed->hash);
  examined.size = hashed->size;
  return examined;
}

int64_t ResolutionFor(const std::string& folder) {
  const int64_t forced = g_resolution_for_testing.load();
  return forced > 0 ? forced : platform::TimestampResolution(folder);
}

}  // namespace

void SetRecheckResolutionForTesting(int64_t resolution) { g_resolution_for_testing = resolution; }

RecheckedList RecheckList(const FileList& list, const std::string& folder,
                          const RecheckOptions& options) {
  // Every stamp below is taken after this moment, which the new cache
  // records as its own: what was modified within the resolution of it (or
  // later) is never trusted from the cache.
  const int64_t as_of = platform::NowNs();
  RecheckedList result;
  result.counts.checked = static_cast<int64_t>(list.size());

  const auto root = platform::BeneathRoot::Open(folder, false, 0);
  if (!root) {
    if (root.error().IsNotFound()) {
      // No folder: every listed file is missing.
      result.counts.missing = result.counts.checked;
      return result;
    }
    log::InternalLog().Error("failed to open folder", {log::Str("path", folder), log::Err(root.error())});
    result.list = list;
    result.counts.checked = 0;
    return result;
  }

  std::optional<StatCacheOwner> owner;
  StatCache cache;
  if (!options.cache_path.empty()) {
    if (auto found = StatCache::OwnerOf(folder, options.list_path)) {
      owner = std::move(*found);
      cache = StatCache::Load(options.cache_path, *owner);
    }
  }
  const int64_t resolution = ResolutionFor(folder);

  std::vector<const ListEntry*> entries;
  entries.reserve(list.size());
  for (const ListEntry& entry : list) entries.push_back(&entry);
  std::vector<Examined> examined(entries.size());
  {
    const ProbeFolder probe_folder(folder);
    HashingPool pool;
    // Each task writes only its own slot; the list and the cache are only
    // read while they run.
    size_t next = 0;
    pool.RunAll([&]() -> std::optional<HashingPool::Task> {
      if (next == entries.size()) return std::nullopt;
      const size_t i = next++;
      return [&, i] {
        examined[i] = Examine(entries[i]->first, folder, *root, probe_folder, cache, resolution);
      };
    });
  }

  StatCache next;
  next.set_as_of(as_of);
  result.list.reserve(list.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& [key, entry] = *entries[i];
    Examined& file = examined[i];
    switch (file.found) {
      case Found::kMissing:
        ++result.counts.missing;
        log::InternalLog().Info("missing file removed from hashlist", {log::Str("file", key)});
        continue;
      case Found::kUnexamined:
        result.list.emplace(key, entry);
        continue;
      case Found::kHashed:
        ++result.counts.hashed;
        break;
      case Found::kCached:
        break;
    }
    if (entry.Hash.view() != file.hash || entry.Size != file.size) {
      ++result.counts.changed;
      log::InternalLog().Info("changed on disk", {log::Str("file", key), log::Str("md5", file.hash)});
      result.list.emplace(key, FileEntry{file.hash, file.size});
    } else {
      result.list.emplace(key, entry);
    }
    next.Record(std::string(key), file.stamp, std::move(file.hash));
  }

  if (owner && options.write_cache) {
    if (const Status saved = next.Save(options.cache_path, *owner); !saved) {
      log::InternalLog().Error("failed to save stat cache",
                               {log::Str("path", options.cache_path), log::Err(saved.error())});
    }
  }
  return result;
}

}  // namespace tf
