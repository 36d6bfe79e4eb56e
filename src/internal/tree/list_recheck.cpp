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

// What became of one listed file. Small: there is one per listed file,
// and most are known from the cache.
struct Examined {
  const ListEntry* listed = nullptr;  // null: the cache's key is not listed
  Found found = Found::kUnexamined;
  const CachedEntry* known = nullptr;      // kCached: the cache's entry
  std::unique_ptr<CachedHash> hashed;      // kHashed (or kCached by Hash)
};

// A task takes this many files in a row, or fewer whose sizes add up to
// kTaskBytes: a file known from the cache costs one stat, less than
// handing out a task, while a large file to read is a task of its own.
constexpr size_t kTaskFiles = 64;
constexpr int64_t kTaskBytes = int64_t{1} << 20;

// Files `examined` as what hashing it gave.
void Take(Result<CachedHash> hashed, const std::string& path, Examined& examined) {
  if (!hashed) {
    if (hashed.error().IsNotFound()) {
      examined.found = Found::kMissing;
    } else {
      log::InternalLog().Error("failed to Hash", {log::Str("file", path), log::Err(hashed.error())});
    }
    return;
  }
  examined.found = hashed->from_cache ? Found::kCached : Found::kHashed;
  examined.hashed = std::make_unique<CachedHash>(std::move(*hashed));
}

// Examines the listed file `listed`, of which the cache has `cached` (or
// nothing), into `examined`.
void Examine(const ListEntry& listed, const CachedEntry* cached, const std::string& folder,
             const ProbeFolder& probe_folder, CachedHashing& hashing, Examined& examined) {
  examined.listed = &listed;
  const std::string_view key = listed.first;
  auto relative = ToRelativeOSPath(key);
  if (!relative) return;  // a key that leaves the folder names no file of it
  if (cached != nullptr && hashing.Vouches(*cached, *probe_folder.root(), relative->c_str())) {
    examined.found = Found::kCached;
    examined.known = cached;
    return;
  }
  // What ToOSPath gives, without checking and cleaning the key twice.
  const std::string path = JoinPath(folder, *relative);
  Take(hashing.Hash(key, ProbeTarget{path, &probe_folder, relative->c_str()}, nullptr, true, false),
       path, examined);
}

// Examines listed files the cache has no entry of, examined[i] for
// listed[i]: each is read in turn, then all are hashed side by side.
void ExamineUnknown(std::span<const ListEntry* const> listed, const std::string& folder,
                    const ProbeFolder& probe_folder, const CachedHashing& hashing,
                    Examined* examined) {
  // Reserved, so the targets' references to them stay good.
  std::vector<std::string> relatives;
  std::vector<std::string> paths;
  relatives.reserve(listed.size());
  paths.reserve(listed.size());
  std::vector<ProbeTarget> targets;
  std::vector<size_t> target_of;
  for (size_t i = 0; i < listed.size(); ++i) {
    examined[i].listed = listed[i];
    auto relative = ToRelativeOSPath(listed[i]->first);
    if (!relative) continue;  // a key that leaves the folder names no file of it
    relatives.push_back(std::move(*relative));
    paths.push_back(JoinPath(folder, relatives.back()));
    targets.push_back(ProbeTarget{paths.back(), &probe_folder, relatives.back().c_str()});
    target_of.push_back(i);
  }
  std::vector<Result<CachedHash>> hashed(targets.size());
  hashing.HashUnknown(targets, hashed);
  for (size_t k = 0; k < targets.size(); ++k) {
    Take(std::move(hashed[k]), paths[k], examined[target_of[k]]);
  }
}

// Runs `examine(first, last)` over [0, count) on the pool, in tasks of
// runs of neighbours whose `size(i)` add up to kTaskBytes at most.
template <class Size, class Work>
void RunInTasks(HashingPool& pool, size_t count, const Size& size, const Work& examine) {
  size_t next = 0;
  pool.RunAll([&]() -> std::optional<HashingPool::Task> {
    if (next == count) return std::nullopt;
    const size_t first = next;
    int64_t bytes = size(next++);
    while (next < count && next - first < kTaskFiles && bytes + size(next) <= kTaskBytes) {
      bytes += size(next++);
    }
    return [&examine, first, last = next] { examine(first, last); };
  });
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

RecheckedList RecheckList(FileList list, const std::string& folder, const RecheckOptions& options,
                          std::unique_ptr<CachedHashing> prepared) {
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
  // The cache's entries are walked front to back, each looking up its key
  // in the list, so the cache is read in its order and recorded in it
  // again; then the listed files the cache does not know.
  const std::span<const CachedEntry> cached = hashing.Cached();
  std::vector<Examined> examined(cached.size());
  std::vector<char> placed(list.size());  // by position in the list
  {
    const ProbeFolder probe_folder(folder);
    if (probe_folder.root() == nullptr) {
      log::InternalLog().Error("failed to open folder", {log::Str("path", folder)});
      result.list = std::move(list);
      result.counts.checked = 0;
      return result;
    }
    HashingPool pool;
    // Each task writes only its own slots; the list is only read while
    // they run.
    RunInTasks(
        pool, cached.size(), [&](size_t i) { return cached[i].file.stamp.size; },
        [&](size_t first, size_t last) {
          for (size_t i = first; i < last; ++i) {
            const auto listed = list.find(cached[i].key);
            if (listed == list.end()) continue;
            placed[static_cast<size_t>(listed - list.begin())] = 1;
            Examine(*listed, &cached[i], folder, probe_folder, hashing, examined[i]);
          }
        });
    std::vector<const ListEntry*> unknown;
    for (size_t i = 0; i < list.size(); ++i) {
      if (!placed[i]) unknown.push_back(list.begin() + i);
    }
    const size_t first_unknown = examined.size();
    examined.resize(first_unknown + unknown.size());
    RunInTasks(
        pool, unknown.size(), [&](size_t i) { return unknown[i]->second.Size; },
        [&](size_t first, size_t last) {
          ExamineUnknown(std::span(unknown).subspan(first, last - first), folder, probe_folder,
                         hashing, &examined[first_unknown + first]);
        });
  }

  // The list mended where the disk differs; the missing files leave it
  // last, since taking an entry out moves another into its place.
  std::vector<std::string> missing;
  for (Examined& file : examined) {
    if (file.listed == nullptr) continue;
    const auto& [key, entry] = *file.listed;
    switch (file.found) {
      case Found::kMissing:
        ++result.counts.missing;
        log::InternalLog().Info("missing file removed from hashlist", {log::Str("file", key)});
        missing.emplace_back(key);
        continue;
      case Found::kUnexamined:
        continue;
      case Found::kCached:
        if (file.known != nullptr) {
          // Its stamp is the cache's, the size too.
          hashing.RecordKnown(*file.known);
          if (entry.Hash.view() == file.known->file.hash &&
              entry.Size == file.known->file.stamp.size) {
            continue;
          }
          file.hashed = std::make_unique<CachedHash>();
          file.hashed->file = HashedFile{file.known->file.hash, file.known->file.stamp.size};
          break;
        }
        hashing.Record(key, *file.hashed);
        break;
      case Found::kHashed:
        ++result.counts.hashed;
        hashing.Record(key, *file.hashed);
        break;
    }
    HashedFile& found = file.hashed->file;
    if (entry.Hash.view() != found.hash || entry.Size != found.size) {
      ++result.counts.changed;
      log::InternalLog().Info("changed on disk", {log::Str("file", key), log::Str("md5", found.hash)});
      list.insert_or_assign(key, FileEntry{std::move(found.hash), found.size});
    }
  }
  for (const std::string& key : missing) list.erase(key);
  result.list = std::move(list);
  if (options.write_cache) hashing.Save();
  return result;
}

}  // namespace tf
