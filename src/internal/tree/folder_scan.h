// Building a list from what lies under a folder.
#pragma once

#include <functional>
#include <string>

#include "base/result.h"
#include "internal/digest/file_probe.h"
#include "internal/lists/file_list.h"
#include "internal/tree/scan_options.h"

namespace tf {

/// What a file is hashed with: its digest and the size of what was hashed.
/// Called from the hashing threads, many files at once.
using FileHasher = std::function<Result<HashedFile>(const ProbeTarget& file)>;

/// One entry (MD5 + size) per selected regular file under `folder`, hashed
/// in parallel on the hashing pool. Never fails: a missing or unreadable
/// folder gives an empty list; files that can't be hashed are logged and
/// left out, as are the keys `options` excludes.
FileList ParseFolder(const std::string& folder, const ScanOptions& options = {});

/// The same with each file hashed by `hash` (which may note more of the
/// file as it reads it); `ProbeTarget::relative` is then the file's key.
FileList ParseFolder(const std::string& folder, const FileHasher& hash,
                     const ScanOptions& options = {});

}  // namespace tf
