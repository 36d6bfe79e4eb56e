// Test seam of the hashing operations: what they hash with. The defaults
// are the real probes and the process's processor count; tests and
// benchmarks swap in probes that fail or that record how many run at once.
// The program's callers never include this.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/result.h"
#include "internal/digest/file_probe.h"
#include "internal/lists/file_list.h"
#include "internal/tree/list_repair.h"

namespace tf {

struct HashingSetup {
  // A file's digest and its size, read from one open handle after the
  // digest, so the size is that of what was hashed. Empty: the real
  // probes, small files hashed side by side.
  FileHasher hash;
  int processors = 0;  // P of the pool; 0 means the process's processor count
};

/// ParseFolder with the given probes and processor count.
FileList ParseFolder(const std::string& folder, const HashingSetup& setup,
                     const ScanOptions& options = {});

/// RebuildHashes with the given probes and processor count.
RebuiltList RebuildHashes(const FileList& list, const std::string& folder,
                          bool ignore_unknown, const HashingSetup& setup,
                          const ScanOptions& options = {});

}  // namespace tf
