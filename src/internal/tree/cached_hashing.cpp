#include "internal/tree/cached_hashing.h"

#include <atomic>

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
  next_.set_as_of(platform::NowNs());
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
                                       const FileHasher* read, bool trust) {
  const platform::BeneathRoot* root = target.folder ? target.folder->root() : nullptr;
  if (!owner_ || root == nullptr || target.relative == nullptr) {
    CachedHash hashed;
    TF_TRY_ASSIGN(hashed.file, read ? (*read)(target) : HashFileAndSize(target));
    return hashed;
  }
  TF_TRY_ASSIGN(const platform::FileStamp stamp,
                platform::StampBeneath(*root, target.relative, target.path));
  CachedHash hashed;
  if (const std::string* known = trust ? old_.Trusted(key, stamp, resolution_) : nullptr) {
    hashed.file = HashedFile{*known, stamp.size};
    hashed.from_cache = true;
  } else {
    TF_TRY_ASSIGN(hashed.file, read ? (*read)(target) : HashFileAndSize(target));
  }
  std::lock_guard lock(next_mutex_);
  next_.Record(std::string(key), stamp, hashed.file.hash);
  return hashed;
}

void CachedHashing::Save() {
  if (!owner_) return;
  std::lock_guard lock(next_mutex_);
  if (const Status saved = next_.Save(cache_path_, *owner_); !saved) {
    log::InternalLog().Error("failed to save stat cache",
                             {log::Str("path", cache_path_), log::Err(saved.error())});
  }
}

}  // namespace tf
