#include "internal/tree/list_repair.h"

#include <mutex>

#include "internal/digest/file_probe.h"
#include "internal/lists/path_keys.h"
#include "internal/tree/hashing_jobs.h"
#include "internal/tree/hashing_pool.h"
#include "internal/tree/hashing_setup_testing.h"
#include "internal/tree/walk_rules.h"
#include "log/logger.h"
#include "platform/beneath.h"
#include "platform/fs.h"

namespace tf {
namespace {

// Selected files under the folder that `list` lacks or lists without a
// hash, as the walk presented them.
std::vector<std::string> FindUnknownFiles(const FileList& list, const std::string& folder,
                                          const ScanOptions& options) {
  std::vector<std::string> unknown;
  const std::string root = CleanPath(folder);
  WalkSelectedFiles(root, [&](std::string_view path) {
    const std::string key = ToMapKey(root, path);
    if (LeavesOut(options, key)) return;
    const auto it = list.find(key);
    if (it == list.end() || it->second.Hash.empty()) unknown.emplace_back(path);
  });
  return unknown;
}

// The work ahead: the listed files left in, at their listed sizes.
void CountWork(const FileList& list, const ScanOptions& options) {
  int64_t files = 0;
  int64_t bytes = 0;
  for (const auto& [key, entry] : list) {
    if (LeavesOut(options, key)) continue;
    ++files;
    bytes += entry.Size;
  }
  options.progress->files_total = files;
  options.progress->bytes_total = bytes;
  options.progress->totals_known = true;
}

}  // namespace

RebuiltList RebuildHashes(const FileList& list, const std::string& folder,
                          bool ignore_unknown, const ScanOptions& options) {
  return RebuildHashes(list, folder, ignore_unknown, HashingSetup{}, options);
}

RebuiltList RebuildHashes(const FileList& list, const std::string& folder, bool ignore_unknown,
                          const FileHasher& hash, const ScanOptions& options) {
  return RebuildHashes(list, folder, ignore_unknown, HashingSetup{.hash = hash}, options);
}

RebuiltList RebuildHashes(const FileList& list, const std::string& folder,
                          bool ignore_unknown, const HashingSetup& setup,
                          const ScanOptions& options) {
  RebuiltList result;
  result.list.reserve(list.size());
  std::mutex list_mutex;
  {
    // Files are opened relative to the folder, never through a link below
    // it, and only regular ones are read.
    const ProbeFolder probe_folder(folder);
    HashingPool pool(setup.processors);
    if (options.progress != nullptr) CountWork(list, options);
    auto next_entry = list.begin();
    const HashJobSource take = [&]() -> std::optional<HashJob> {
      for (;; ++next_entry) {
        while (next_entry != list.end() && LeavesOut(options, next_entry->first)) ++next_entry;
        if (next_entry == list.end()) return std::nullopt;
        const std::string_view key = next_entry->first;
        auto path = ToOSPath(folder, key);
        if (!path) {
          if (options.progress != nullptr) options.progress->AddDone(1, 0);
          log::InternalLog().Error("failed to Hash", {log::Str("file", key), log::Err(path.error())});
          continue;
        }
        // ToRelativeOSPath refuses only what ToOSPath refuses.
        const auto& entry = *next_entry++;
        return HashJob{.path = std::move(*path), .relative = *ToRelativeOSPath(key), .tag = &entry};
      }
    };
    HashAllJobs(pool, probe_folder, take, setup.hash ? &setup.hash : nullptr,
                [&](const HashJob& job, Result<HashedFile> hashed) {
                  // Jobs refer to the input entries in place: nobody changes
                  // the input list while they run.
                  const auto& [key, old_entry] =
                      *static_cast<const FileList::value_type*>(job.tag);
                  if (options.progress != nullptr) {
                    options.progress->AddDone(1, hashed ? hashed->size : 0);
                  }
                  if (!hashed) {
                    log::InternalLog().Error("failed to Hash", {log::Str("file", job.path),
                                                                log::Err(hashed.error())});
                    return;
                  }
                  if (hashed->hash != old_entry.Hash) {
                    log::InternalLog().Info("fixed Hash", {log::Str("file", job.path),
                                                           log::Str("md5", hashed->hash)});
                  }
                  std::lock_guard lock(list_mutex);
                  result.list.insert_or_assign(key, FileEntry{std::move(hashed->hash), hashed->size});
                });
  }
  // Only after every re-hash has ended: the two phases never overlap.
  if (!ignore_unknown) result.unknown_files = FindUnknownFiles(list, folder, options);
  return result;
}

namespace {

// The status of a key's file, reached below the folder without following a
// link on the way (the file's own link is followed). A key that climbs out
// or passes a link is refused (kRefused).
Result<platform::FileStatus> KeyStatus(const Result<platform::BeneathRoot>& root,
                                       std::string_view key) {
  TF_TRY_ASSIGN(const std::string relative, ToRelativeOSPath(key));
  if (!root) return Fail(root.error());
  TF_TRY_ASSIGN(const platform::BeneathEntry entry, root->Entry(relative, false, 0));
  return platform::StatEntry(entry, true);
}

}  // namespace

FileList RebuildSizes(const FileList& list, const std::string& folder) {
  FileList sized;
  sized.reserve(list.size());
  const auto root = platform::BeneathRoot::Open(folder, false, 0);
  for (const auto& [key, entry] : list) {
    // A key that leaves the folder is never examined; it reads as size 0
    // like any file that can't be examined.
    const auto status = KeyStatus(root, key);
    sized.emplace(key, FileEntry{entry.Hash, status ? status->size : 0});
  }
  return sized;
}

FileList RemoveMissing(const FileList& list, const std::string& folder) {
  FileList present;
  present.reserve(list.size());
  const auto root = platform::BeneathRoot::Open(folder, false, 0);
  for (const auto& [key, entry] : list) {
    const auto status = KeyStatus(root, key);
    if (!status && status.error().IsNotFound()) {
      log::InternalLog().Info("missing file removed from hashlist",
                              {log::Str("path", *ToOSPath(folder, key))});
      continue;
    }
    present.emplace(key, entry);
  }
  return present;
}

}  // namespace tf
