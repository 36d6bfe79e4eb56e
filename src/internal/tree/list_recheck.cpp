#include "internal/tree/list_recheck.h"

#include <span>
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
  CachedHash hashed;
};

// A task takes this many files in a row, or fewer whose listed sizes add
// up to kTaskBytes: a file known from the cache costs one stat, less than
// handing out a task, while a large file to read is a task of its own.
constexpr size_t kTaskFiles = 64;
constexpr int64_t kTaskBytes = int64_t{1} << 20;

// One listed file to examine, and the cache's entry of its key (if any).
struct Item {
  const ListEntry* listed;
  const CachedEntry* cached;
};

Examined Examine(const Item& item, const std::string& folder, const ProbeFolder& probe_folder,
                 CachedHashing& hashing) {
  Examined examined;
  const std::string_view key = item.listed->first;
  auto relative = ToRelativeOSPath(key);
  if (!relative) return examined;  // a key that leaves the folder names no file of it
  if (item.cached != nullptr) {
    if (auto known = hashing.Known(*item.cached, *probe_folder.root(), relative->c_str())) {
      examined.found = Found::kCached;
      examined.hashed = std::move(*known);
      return examined;
    }
  }
  // What ToOSPath gives, without checking and cleaning the key twice.
  const std::string path = JoinPath(folder, *relative);
  auto hashed = hashing.Hash(key, ProbeTarget{path, &probe_folder, relative->c_str()}, nullptr,
                             true, false);
  if (!hashed) {
    if (hashed.error().IsNotFound()) {
      examined.found = Found::kMissing;
    } else {
      log::InternalLog().Error("failed to Hash", {log::Str("file", path), log::Err(hashed.error())});
    }
    return examined;
  }
  examined.found = hashed->from_cache ? Found::kCached : Found::kHashed;
  examined.hashed = std::move(*hashed);
  return examined;
}

// The listed files in the order of the cache's entries, each with its
// entry, then those the cache does not know: the cache is walked front to
// back, and recorded in its own order again.
std::vector<Item> InCacheOrder(const FileList& list, std::span<const CachedEntry> cached) {
  std::vector<Item> items;
  items.reserve(list.size());
  std::vector<bool> placed(list.size());
  for (const CachedEntry& entry : cached) {
    const auto listed = list.find(entry.key);
    if (listed == list.end()) continue;
    items.push_back({&*listed, &entry});
    placed[static_cast<size_t>(listed - list.begin())] = true;
  }
  for (const ListEntry& listed : list) {
    if (!placed[static_cast<size_t>(&listed - list.begin())]) items.push_back({&listed, nullptr});
  }
  return items;
}

// Whether `folder` may hold files: anything but its being missing counts
// (a folder that can't be examined fails later, file by file).
bool FolderThere(const std::string& folder) {
  const auto status = platform::Stat(folder.empty() ? "." : folder);
  return status || !status.error().IsNotFound();
}

}  // namespace

std::unique_ptr<CachedHashing> PrepareRecheck(const std::string& folder,
                                              const RecheckOptions& options) {
  if (!FolderThere(folder)) return nullptr;
  return std::make_unique<CachedHashing>(folder, options.list_path, options.cache_path);
}

RecheckedList RecheckList(const FileList& list, const std::string& folder,
                          const RecheckOptions& options, std::unique_ptr<CachedHashing> prepared) {
  RecheckedList result;
  result.counts.checked = static_cast<int64_t>(list.size());
  if (!FolderThere(folder)) {
    // No folder: every listed file is missing.
    result.counts.missing = result.counts.checked;
    return result;
  }

  // None given, or the folder came only after it was prepared.
  if (!prepared) {
    prepared = std::make_unique<CachedHashing>(folder, options.list_path, options.cache_path);
  }
  CachedHashing& hashing = *prepared;
  const std::vector<Item> items = InCacheOrder(list, hashing.Cached());
  std::vector<Examined> examined(items.size());
  {
    const ProbeFolder probe_folder(folder);
    if (probe_folder.root() == nullptr) {
      log::InternalLog().Error("failed to open folder", {log::Str("path", folder)});
      result.list = list;
      result.counts.checked = 0;
      return result;
    }
    HashingPool pool;
    // Each task writes only its own slots; the list is only read while
    // they run.
    size_t next = 0;
    pool.RunAll([&]() -> std::optional<HashingPool::Task> {
      if (next == items.size()) return std::nullopt;
      const size_t first = next;
      int64_t bytes = items[next++].listed->second.Size;
      while (next < items.size() && next - first < kTaskFiles &&
             bytes + items[next].listed->second.Size <= kTaskBytes) {
        bytes += items[next++].listed->second.Size;
      }
      return [&, first, last = next] {
        for (size_t i = first; i < last; ++i) {
          examined[i] = Examine(items[i], folder, probe_folder, hashing);
        }
      };
    });
  }

  // The list as it was, mended where the disk differs.
  result.list = list;
  for (size_t i = 0; i < items.size(); ++i) {
    const auto& [key, entry] = *items[i].listed;
    Examined& file = examined[i];
    switch (file.found) {
      case Found::kMissing:
        ++result.counts.missing;
        log::InternalLog().Info("missing file removed from hashlist", {log::Str("file", key)});
        result.list.erase(key);
        continue;
      case Found::kUnexamined:
        continue;
      case Found::kHashed:
        ++result.counts.hashed;
        break;
      case Found::kCached:
        break;
    }
    hashing.Record(key, file.hashed);
    HashedFile& found = file.hashed.file;
    if (entry.Hash.view() != found.hash || entry.Size != found.size) {
      ++result.counts.changed;
      log::InternalLog().Info("changed on disk", {log::Str("file", key), log::Str("md5", found.hash)});
      result.list.insert_or_assign(key, FileEntry{std::move(found.hash), found.size});
    }
  }
  if (options.write_cache) hashing.Save();
  return result;
}

}  // namespace tf
