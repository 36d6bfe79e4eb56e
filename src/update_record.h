// What an update records as the new local list once the folder has been
// brought in step. A local list must never claim a file that did not
// arrive: the next update trusts it and would not fetch that file again.
#pragma once

#include <string>
#include <vector>

#include "internal/lists/file_list.h"

namespace tf {

/// `base` with the outcome of fetching `fetched` recorded: a key that
/// arrived (and so matched its server entry) gets its `server` entry; one
/// in `failed_keys` gets its `local` entry back, or none when `local` has
/// none. The one rule of what a download may record.
FileList RecordDownloads(FileList base, const FileList& local, const FileList& server,
                         const std::vector<std::string>& fetched,
                         const std::vector<std::string>& failed_keys);

/// The list to store after an update: the server list, except that every
/// key in `failed_keys` (a download that failed, a gone file that could
/// not be removed) keeps its entry from `local`, or is left out when
/// `local` has none. With nothing failed (and in a dry run) it is exactly
/// `server`.
FileList ListAfterUpdate(const FileList& local, const FileList& server,
                         const std::vector<std::string>& failed_keys);

/// Saves `list` to `target`. A failure is logged at Error (the previous
/// list stays in place, and the next update finds the same work again)
/// and given as false.
bool StoreList(const FileList& list, const std::string& target);

}  // namespace tf
