#include "internal/tree/list_recheck.h"

#include <vector>

#include "internal/digest/file_probe.h"
#include "internal/lists/path_keys.h"
#include "internal/tree/cached_hashing.h"
#include "internal/tree/hashing_pool.h"
#include "log/logger.h"
#include "platform/fs.h"

namespace tf {
namespace {

enum class Found {
  kUnexamined,  // no file to look at: the entry stays as it is
  kCached,      // the stamp vouches for the cached digest
  kHashed,
  kMissing,
};

struct Examined {
  Found found = Found::kUnexamined;
  HashedFile file;
};

Examined Examine(std::string_view key, const std::string& folder, const ProbeFolder& probe_folder,
                 CachedHashing& hashing) {
  Examined examined;
  auto path = ToOSPath(folder, key);
  auto relative = ToRelativeOSPath(key);
  if (!path || !relative) return examined;  // a key that leaves the folder names no file of it
  auto hashed = hashing.Hash(key, ProbeTarget{*path, &probe_folder, relative->c_str()});
  if (!hashed) {
    if (hashed.error().IsNotFound()) {
      examined.found = Found::kMissing;
    } else {
      log::InternalLog().Error("failed to Hash", {log::Str("file", *path), log::Err(hashed.error())});
    }
    return examined;
  }
  examined.found = hashed->from_cache ? Found::kCached : Found::kHashed;
  examined.file = std::move(hashed->file);
  return examined;
}

}  // namespace

RecheckedList RecheckList(const FileList& list, const std::string& folder,
                          const RecheckOptions& options) {
  RecheckedList result;
  result.counts.checked = static_cast<int64_t>(list.size());
  const auto folder_status = platform::Stat(folder.empty() ? "." : folder);
  if (!folder_status && folder_status.error().IsNotFound()) {
    // No folder: every listed file is missing.
    result.counts.missing = result.counts.checked;
    return result;
  }

  CachedHashing hashing(folder, options.list_path, options.cache_path);
  std::vector<const ListEntry*> entries;
  entries.reserve(list.size());
  for (const ListEntry& entry : list) entries.push_back(&entry);
  std::vector<Examined> examined(entries.size());
  {
    const ProbeFolder probe_folder(folder);
    if (probe_folder.root() == nullptr) {
      log::InternalLog().Error("failed to open folder", {log::Str("path", folder)});
      result.list = list;
      result.counts.checked = 0;
      return result;
    }
    HashingPool pool;
    // Each task writes only its own slot; the list is only read while
    // they run.
    size_t next = 0;
    pool.RunAll([&]() -> std::optional<HashingPool::Task> {
      if (next == entries.size()) return std::nullopt;
      const size_t i = next++;
      return [&, i] { examined[i] = Examine(entries[i]->first, folder, probe_folder, hashing); };
    });
  }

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
    if (entry.Hash.view() != file.file.hash || entry.Size != file.file.size) {
      ++result.counts.changed;
      log::InternalLog().Info("changed on disk", {log::Str("file", key), log::Str("md5", file.file.hash)});
      result.list.emplace(key, FileEntry{std::move(file.file.hash), file.file.size});
    } else {
      result.list.emplace(key, entry);
    }
  }
  if (options.write_cache) hashing.Save();
  return result;
}

}  // namespace tf
