#include "internal/delta/block_index_collector.h"

#include "internal/delta/indexed_hash.h"

namespace tf::delta {

Result<HashedFile> BlockIndexCollector::Hash(const ProbeTarget& file) {
  TF_TRY_ASSIGN(IndexedFile indexed, HashAndIndexFile(file));
  if (indexed.index && file.relative != nullptr) {
    std::lock_guard lock(mutex_);
    by_relative_.insert_or_assign(file.relative, std::move(*indexed.index));
  }
  return std::move(indexed.hashed);
}

std::map<std::string, BlockIndex> BlockIndexCollector::ForList(
    const FileList& list, const std::function<std::string(std::string_view key)>& relative_of) {
  std::map<std::string, BlockIndex> by_key;
  std::lock_guard lock(mutex_);
  for (const auto& [key, entry] : list) {
    if (entry.Size < kMinIndexedFileSize) continue;
    const auto found = by_relative_.find(relative_of(key));
    if (found == by_relative_.end()) continue;
    const auto digest = DigestBytes(entry.Hash.view());
    if (!digest || *digest != found->second.digest || found->second.file_size != entry.Size) continue;
    by_key.emplace(std::string(key), found->second);
  }
  return by_key;
}

}  // namespace tf::delta
