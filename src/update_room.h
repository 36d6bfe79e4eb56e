// Room is checked first: an update that can't fit on the folder's file
// system is refused before it removes or fetches anything, instead of
// filling the disk halfway through.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/lists/file_list.h"
#include "settings.h"

namespace tf {

/// The most bytes the folder grows by while `downloads` are fetched, each
/// replacing the file `local` lists for it (a key `local` lacks is new):
/// the listed sizes of new keys, plus for each changed key its listed size
/// less its old size where that is positive, plus the `workers` largest old
/// sizes of changed keys (all of them when `workers` <= 0: an old file
/// stays until its new copy is complete), less `already_fetched` (bytes
/// already in partial files of these keys). Each key counts once. Never
/// below 0.
int64_t RoomNeeded(const FileList& local, const FileList& server,
                   const std::vector<std::string>& downloads, int32_t workers,
                   int64_t already_fetched);

/// The files of `keys` under `folder` as the disk holds them now, sizes
/// only: what a fetch that goes by no local list replaces.
FileList SizesOnDisk(const std::string& folder, const std::vector<std::string>& keys);

/// The bytes already on disk in the partial files the progress record
/// beside `filea` names for `downloads` as `server` lists them, which the
/// fetch continues instead of starting over.
int64_t BytesInPartialFiles(const Settings& settings, const std::vector<std::string>& downloads,
                            const FileList& server);

/// Compares RoomNeeded with the space free to this process at `folder`
/// (or, while it does not exist, the nearest folder above it that does).
/// A dry run logs Info "free space" (`folder`, `need`, `free`) and fits.
/// Otherwise a need that does not fit logs Error "not enough free space"
/// with the same fields and gives false. Free space that can't be read is
/// logged at Warn and counts as fitting: a run that fits is never refused.
bool roomFits(const Settings& settings, int64_t need);

}  // namespace tf
