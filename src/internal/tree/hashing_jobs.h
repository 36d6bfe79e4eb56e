// The files a hashing run reads, shared out over the hashing pool.
//
// Every thread takes its next file itself, the moment it is done with its
// last one (see hashing_pool.h). With the real probes a thread reads up to
// 16 files before it hashes them: one MD5 chain is too serial to keep a
// core busy, and files hashed side by side in the lanes of one vector
// unit cost a fraction of what they cost one by one. A large file is
// hashed as it is read, so holding files back costs at most 16 small
// files' bytes per thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/result.h"
#include "internal/digest/file_probe.h"
#include "internal/tree/folder_scan.h"
#include "internal/tree/hashing_pool.h"

namespace tf {

/// One file to hash.
struct HashJob {
  std::string path;           // full OS path: what errors name
  std::string relative;       // below the probe folder ("/" or native separators)
  const void* tag = nullptr;  // the caller's own: which entry the file is for
};

/// Gives the next file, or nothing once there are no more. Called by one
/// thread at a time.
using HashJobSource = std::function<std::optional<HashJob>()>;
/// Takes a file's outcome, from the hashing threads, many at once.
using HashJobDone = std::function<void(const HashJob& job, Result<HashedFile> hashed)>;

/// Hashes every file `take` gives on the pool's threads, reached below
/// `folder`, and hands each outcome to `done`. `hash`, when given, hashes
/// each file alone in place of the real probes.
void HashAllJobs(HashingPool& pool, const ProbeFolder& folder, const HashJobSource& take,
                 const FileHasher* hash, const HashJobDone& done);

}  // namespace tf
