// Fetching a batch of keys from a base URL into the folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/reply_writer.h"
#include "base/work_counters.h"
#include "base/result.h"
#include "internal/http/retry_policy.h"
#include "internal/lists/file_list.h"
#include "internal/lists/progress_sink.h"

namespace tf {

/// Attached to every request and read back from its result.
struct RequestTag {
  bool IsSelfUpdate = false;
  std::string Destination;  // "<exe>.new" for the self-update, else empty
};

struct DownloadOutcome {
  /// Keys whose transfer failed or that could not be requested (a key
  /// requested twice appears once per failed request).
  std::vector<std::string> failed_keys;
};

/// Downloads base_url + "/" + key into ToOSPath(folder, key) for every key,
/// `workers` at a time (all at once below 1). Never fails as a whole: a
/// key that can't be requested (it leaves the folder, or its URL does not
/// parse) fails alone, reported like a failed transfer. When `expected` is
/// given, every key must arrive with its entry's size and (unless empty)
/// MD5, else its transfer fails and the old file is kept; a key it lacks
/// fails without a request. The running executable is replaced only when
/// its entry has a digest. A transfer that fails transiently is tried
/// again as `retry` allows, each retry logged at Warn ("retrying
/// download"); only its final outcome is reported. `progress`, when given,
/// counts the keys that ended and the body bytes received, against the
/// number of keys and the listed sizes. A key checked against `expected`
/// is told to `recorder` the moment its file is in place.
///
/// With `list_source` (where the list of `expected` was loaded from), a
/// changed file of 1 MiB and more whose old copy is on disk is brought up
/// to date from that copy and the block index published beside the list
/// (delta_download.h), fetching only what changed, while the other files
/// are fetched whole beside it; where a delta can't be done the file is
/// fetched whole after them, in the same run, as any other file.
[[nodiscard]]
Result<DownloadOutcome> ProcessDownloads(const std::string& base_url,
                                         const std::vector<std::string>& keys,
                                         const std::string& folder, int32_t workers,
                                         bool dry_run, ReplyWriter* replies,
                                         const FileList* expected = nullptr,
                                         const http::RetryPolicy& retry = http::kSingleAttempt,
                                         const std::string& list_source = "",
                                         WorkCounters* progress = nullptr,
                                         ProgressSink* recorder = nullptr);

}  // namespace tf
