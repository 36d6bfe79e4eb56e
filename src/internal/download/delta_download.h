// Bringing a changed file up to date from its old copy: the block index
// published beside the list says which blocks of the new file the old copy
// already holds, and only the rest is asked for, as byte ranges. The file
// is trusted by the list's digest alone, exactly as a whole download: an
// index that lies can cost bandwidth, never put a wrong byte in place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "internal/download/download_job.h"
#include "internal/http/retry_policy.h"

namespace tf {

struct DeltaOutcome {
  int64_t reused = 0;   // bytes taken from the old copy
  int64_t fetched = 0;  // bytes received
  size_t requests = 0;  // range requests made
};

/// Where the block index of `key` lies for a list loaded from
/// `list_source`: beside a list on disk "<list>.blocks/<key's OS path>.blk";
/// for a list URL the same below "<list path>.blocks/" with the key escaped
/// as for downloads, before any query ("/" standing for an empty path).
[[nodiscard]]
Result<std::string> BlockIndexSource(const std::string& list_source, std::string_view key);

/// Whether `job` may be tried as a delta: a verified, large enough file
/// that is not the running executable.
bool DeltaWorthTrying(const DownloadJob& job);

/// Fetches the index from `index_source`, reads the old copy at the job's
/// destination, asks for the missing ranges (several per request while the
/// server answers with several parts, one per request when it does not; at
/// most 64 requests) and puts the new file in place once it verified. Any
/// failure leaves the old copy as it was, and the caller fetches the file
/// whole: an index that is missing, too large, malformed or of another
/// version, a server that ignores ranges, an answer that leaves bytes out,
/// a result that does not verify.
[[nodiscard]]
Result<DeltaOutcome> DownloadByDelta(const DownloadJob& job, const std::string& index_source,
                                     const http::RetryPolicy& retry);

/// DownloadByDelta for every job worth it (DeltaWorthTrying), `workers`
/// at a time (all at once below 1), with the indexes of the list loaded
/// from `list_source`; `keys` holds each job's key. Per job its outcome,
/// or nothing where none was tried.
std::vector<std::optional<Result<DeltaOutcome>>> DownloadByDeltas(
    const std::vector<DownloadJob>& jobs, const std::vector<std::string>& keys,
    const std::string& list_source, int32_t workers, const http::RetryPolicy& retry);

}  // namespace tf
