// Bringing an existing list in line with the disk. None of these changes
// the list passed in; each returns a new list whose keys are a subset.
#pragma once

#include <string>
#include <vector>

#include "internal/lists/file_list.h"
#include "internal/tree/folder_scan.h"
#include "internal/tree/scan_options.h"

namespace tf {

struct RebuiltList {
  FileList list;
  /// OS paths of selected files under the folder that the input list lacks
  /// (or lists with an empty hash), in walk order.
  std::vector<std::string> unknown_files;
};

/// Re-hashes every listed file; unless `ignore_unknown`, also finds the
/// unknown files. Keys that `options` excludes are neither kept nor
/// reported as unknown.
RebuiltList RebuildHashes(const FileList& list, const std::string& folder,
                          bool ignore_unknown, const ScanOptions& options = {});

/// The same with each file hashed by `hash`; `ProbeTarget::relative` is
/// then ToRelativeOSPath of the file's key.
RebuiltList RebuildHashes(const FileList& list, const std::string& folder, bool ignore_unknown,
                          const FileHasher& hash, const ScanOptions& options = {});

/// Refreshes every listed size, keeping the hashes.
FileList RebuildSizes(const FileList& list, const std::string& folder);

/// Drops the entries whose file no longer exists.
FileList RemoveMissing(const FileList& list, const std::string& folder);

}  // namespace tf
