// Taking files the server no longer lists out of the folder.
#pragma once

#include <string>
#include <vector>

#include "base/reply_writer.h"
#include "base/work_counters.h"
#include "base/result.h"
#include "internal/lists/file_list.h"
#include "internal/lists/progress_sink.h"

namespace tf {

struct RemovalOutcome {
  /// Keys reported "[X]": refused, or their move or removal failed.
  std::vector<std::string> failed_keys;
  /// Keys reported "[F]" although nothing was done, because their status
  /// could not be read: their file may still be there.
  std::vector<std::string> unchecked_keys;

  /// Every key whose file may still be on disk: the list stored after the
  /// removal keeps their entries, so the next run tries again.
  std::vector<std::string> KeptKeys() const;
};

/// For each key, in order: moves its file under `gone_folder` (when that is
/// non-empty, also in a dry run) or deletes it (not in a dry run). A key
/// whose file is the file of a key of `listed` (the list the folder keeps,
/// when given) is left alone. Reports each key in the log and, when
/// `replies` is given, as "[F]", "[X]" and progress lines. Per-file
/// failures never fail the call; they come back in the outcome. `progress`,
/// when given, counts the keys handled. Every key whose file is no longer
/// in the folder (moved, removed or found gone) is told to `recorder` at
/// once.
[[nodiscard]]
Result<RemovalOutcome> RemoveGone(const std::vector<std::string>& keys,
                                  const std::string& gone_folder, const std::string& folder,
                                  bool dry_run, ReplyWriter* replies,
                                  WorkCounters* progress = nullptr,
                                  const FileList* listed = nullptr,
                                  ProgressSink* recorder = nullptr);

}  // namespace tf
