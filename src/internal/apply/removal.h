// Taking files the server no longer lists out of the folder.
#pragma once

#include <string>
#include <vector>

#include "base/reply_writer.h"
#include "base/result.h"

namespace tf {

/// For each key, in order: moves its file under `gone_folder` (when that is
/// non-empty, also in a dry run) or deletes it (not in a dry run). Reports
/// each key in the log and, when `replies` is given, as "[F]", "[X]" and
/// progress lines. Per-file failures never fail the call.
Status RemoveGone(const std::vector<std::string>& keys, const std::string& gone_folder,
                  const std::string& folder, bool dry_run, ReplyWriter* replies);

}  // namespace tf
