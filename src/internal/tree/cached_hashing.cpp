#include "internal/tree/cached_hashing.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <vector>

#include "internal/listfile/progress_record.h"
#include "internal/tree/cached_hashing_testing.h"
#include "log/logger.h"
#include "platform/file_stamp.h"

namespace tf {
namespace {

std::atomic<int64_t> g_resolution_for_testing{0};

int64_t ResolutionFor(const std::string& folder) {
  const int64_t forced = g_resolution_for_testing.load();
  return forced > 0 ? forced : platform::TimestampResolution(folder);
}

}  // namespace

void SetStatCacheResolutionForTesting(int64_t resolution) { g_resolution_for_testing = resolution; }

CachedHashing::CachedHashing(const std::string& folder, const std::string& list_path,
                             const std::string& cache_path)
    : cache_path_(cache_path) {
  // Every stamp this run records is taken after this moment, which the
  // new cache keeps as its own: a file modified within the resolution of
  // it (or later) is never trusted from that cache.
  as_of_ = platform::NowNs();
  if (cache_path_.empty()) return;
  auto owner = StatCache::OwnerOf(folder, list_path);
  if (!owner) {
    log::InternalLog().Info("stat cache not used", {log::Str("path", cache_path_),
                                                    log::Err(owner.error())});
    return;
  }
  owner_ = std::move(*owner);
  old_ = StatCache::Load(cache_path_, *owner_);
  resolution_ = ResolutionFor(folder);
}

Result<CachedHash> CachedHashing::Hash(std::string_view key, const ProbeTarget& target,
                                       const FileHasher* read, bool trust, bool record) {
  const platform::BeneathRoot* root = target.folder ? target.folder->root() : nullptr;
  if (!owner_ || root == nullptr || target.relative == nullptr) {
    CachedHash hashed;
    TF_TRY_ASSIGN(hashed.file, read ? (*read)(target) : HashFileAndSize(target));
    return hashed;
  }
  CachedHash hashed;
  if (read == nullptr && !(trust && old_.Has(key))) {
    // Nothing in the cache to hold the stamp against: it comes from the
    // handle the hashing opens, before a byte is read, which spares a
    // stat by path.
    platform::FileStamp stamp;
    TF_TRY_ASSIGN(hashed.file, HashFileAndSize(ProbeTarget{target.path, target.folder,
                                                           target.relative, &stamp}));
    hashed.stamp = stamp;
    if (record) Record(key, hashed);
    return hashed;
  }
  TF_TRY_ASSIGN(const platform::FileStamp stamp,
                platform::StampBeneath(*root, target.relative, target.path));
  if (const CachedEntry* known = trust ? old_.TrustedEntry(key, stamp, resolution_) : nullptr) {
    hashed.file = HashedFile{known->file.hash, stamp.size};
    hashed.from_cache = true;
    hashed.known = known;
  } else {
    TF_TRY_ASSIGN(hashed.file, read ? (*read)(target) : HashFileAndSize(target));
  }
  hashed.stamp = stamp;
  if (record) Record(key, hashed);
  return hashed;
}

void CachedHashing::HashUnknown(std::span<const ProbeTarget> targets,
                                std::span<Result<CachedHash>> out) const {
  // As in Hash: the stamp comes from the handle the read opens.
  std::vector<platform::FileStamp> stamps(targets.size());
  std::vector<ProbeTarget> stamped;
  stamped.reserve(targets.size());
  for (size_t i = 0; i < targets.size(); ++i) {
    ProbeTarget target = targets[i];
    if (owner_ && target.folder != nullptr && target.folder->root() != nullptr &&
        target.relative != nullptr) {
      target.stamp = &stamps[i];
    }
    stamped.push_back(target);
  }
  std::vector<Result<HashedFile>> hashed(targets.size());
  HashFilesSideBySide(stamped, hashed);
  for (size_t i = 0; i < targets.size(); ++i) {
    if (!hashed[i]) {
      out[i] = Fail(std::move(hashed[i].error()));
      continue;
    }
    CachedHash file;
    file.file = std::move(*hashed[i]);
    if (stamped[i].stamp != nullptr) file.stamp = stamps[i];
    out[i] = std::move(file);
  }
}

bool CachedHashing::Vouches(const CachedEntry& entry, const platform::BeneathRoot& root,
                            const char* relative) const {
  if (!owner_) return false;
  // A failure is not reported from here: no path is built for its message.
  const auto stamp = platform::StampBeneath(root, relative, std::string());
  return stamp && old_.Trusts(entry, *stamp, resolution_);
}

void CachedHashing::RecordKnown(const CachedEntry& entry) {
  std::lock_guard lock(next_mutex_);
  next_known_.push_back(&entry);
}

void CachedHashing::Record(std::string_view key, const CachedHash& hashed) {
  if (!owner_ || !hashed.stamp) return;
  if (hashed.known != nullptr) {
    RecordKnown(*hashed.known);
    return;
  }
  CachedEntry entry{std::string(key), CachedFile{*hashed.stamp, hashed.file.hash}};
  std::lock_guard lock(next_mutex_);
  next_hashed_.push_back(std::move(entry));
}

void CachedHashing::Save() {
  if (!owner_) return;
  // The cache's temporary file is named in the record beside the list
  // before it has a name, as the list's own is: one a kill left behind
  // is removed here, or by the next save of the list.
  const std::string& list = owner_->list;
  if (!list.empty()) RemoveLeftoverTemporaries(list);
  std::lock_guard lock(next_mutex_);
  // Each key is recorded once per run. Every entry of the cache vouched
  // for its file again, and nothing was hashed: the new cache would differ
  // only in its as-of moment, and the old moment vouches for all of them
  // as well (they were trusted by it), so the next run trusts what it
  // would trust anyway.
  if (next_hashed_.empty() && !next_known_.empty() && next_known_.size() == old_.size()) return;
  // The entries known again come in the cache's order where the keys were
  // handed in that order, and so do the hashed ones, but for keys new to
  // the cache: merged, they need no sorting of the whole.
  const auto by_key = [](const CachedEntry& a, const CachedEntry& b) { return a.key < b.key; };
  if (!std::ranges::is_sorted(next_hashed_, by_key)) std::ranges::stable_sort(next_hashed_, by_key);
  std::vector<CachedEntry> records;
  records.reserve(next_known_.size() + next_hashed_.size());
  auto hashed = next_hashed_.begin();
  for (const CachedEntry* known : next_known_) {
    for (; hashed != next_hashed_.end() && hashed->key < known->key; ++hashed) {
      records.push_back(std::move(*hashed));
    }
    records.push_back(*known);
  }
  std::move(hashed, next_hashed_.end(), std::back_inserter(records));
  next_known_.clear();
  next_hashed_.clear();
  const StatCache next = StatCache::FromRecords(std::move(records), as_of_);
  std::string own_temp;
  const Status saved =
      list.empty() ? next.Save(cache_path_, *owner_)
                   : next.Save(cache_path_, *owner_, [&](const std::string& temp) {
                       own_temp = temp;
                       return RecordOwnTemporary(list, temp);
                     });
  // In place or removed by now: the record need not name it.
  if (!list.empty()) EndOwnTemporary(list, own_temp);
  if (!saved) {
    log::InternalLog().Error("failed to save stat cache",
                             {log::Str("path", cache_path_), log::Err(saved.error())});
  }
}

}  // namespace tf
