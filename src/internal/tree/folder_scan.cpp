#include "internal/tree/folder_scan.h"

#include <mutex>

#include "internal/digest/file_probe.h"
#include "internal/lists/path_keys.h"
#include "internal/tree/hashing_jobs.h"
#include "internal/tree/hashing_pool.h"
#include "internal/tree/hashing_setup_testing.h"
#include "internal/tree/walk_rules.h"
#include "log/logger.h"

namespace tf {

FileList ParseFolder(const std::string& folder, const ScanOptions& options) {
  return ParseFolder(folder, HashingSetup{}, options);
}

FileList ParseFolder(const std::string& folder, const FileHasher& hash,
                     const ScanOptions& options) {
  return ParseFolder(folder, HashingSetup{.hash = hash}, options);
}

FileList ParseFolder(const std::string& folder, const HashingSetup& setup,
                     const ScanOptions& options) {
  FileList list;
  std::mutex list_mutex;
  const std::string root = CleanPath(folder);
  {
    // Files are opened relative to the folder, never through a link below
    // it (one could be swapped in after the walk passed): the key is the
    // file's path below it ("/" serves Windows as a separator too).
    const ProbeFolder probe_folder(root);
    HashingPool pool(setup.processors);
    SelectedFiles files(root);
    const HashJobSource take = [&]() -> std::optional<HashJob> {
      auto found = files.Next();
      // An excluded file is never read: leftovers can be large.
      while (found && options.exclude != nullptr && LeavesOut(options, ToMapKey(root, *found))) {
        found = files.Next();
      }
      if (options.progress != nullptr) {
        if (!found) options.progress->totals_known = true;
        if (found) options.progress->files_total.fetch_add(1, std::memory_order_relaxed);
      }
      if (!found) return std::nullopt;
      return HashJob{.path = std::string(*found), .relative = ToMapKey(root, *found)};
    };
    HashAllJobs(pool, probe_folder, take, setup.hash ? &setup.hash : nullptr,
                [&](const HashJob& job, Result<HashedFile> hashed) {
                  if (options.progress != nullptr) {
                    options.progress->AddDone(1, hashed ? hashed->size : 0);
                  }
                  if (!hashed) {
                    log::InternalLog().Error("failed to hash", {log::Err(hashed.error())});
                    return;
                  }
                  std::lock_guard lock(list_mutex);
                  list.insert_or_assign(job.relative,
                                        FileEntry{std::move(hashed->hash), hashed->size});
                });
  }
  return list;
}

}  // namespace tf
