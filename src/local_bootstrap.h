// The two lists every check and update starts from.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "internal/lists/file_list.h"
#include "internal/tree/list_compare.h"
#include "settings.h"

namespace tf {

struct ComparedLists {
  KeyDifferences keys;
  FileList local;
  FileList server;
  /// The release statement the server list came with, if any.
  std::optional<ReleaseStatement> release;
};

/// What a command does to the local list once it has loaded and before it
/// is compared (empty: nothing).
using LocalListStep = std::function<void(FileList&)>;

/// Loads the local list from settings.filea and the server list from
/// settings.fileb and compares them; with a verify key set, the server
/// list (and a local list loaded by URL) must carry a signature that
/// verifies and pass its release statement's check, the server list's
/// against what this client accepted before (release_memory.h). Lists by
/// URL are fetched as the Settings allow. `local_step` runs on the local
/// list once it has loaded and before it is compared. `loaded_local` is
/// the local list as checkLocal just loaded it, used instead of loading it
/// again. Logs its own failures.
[[nodiscard]]
Result<ComparedLists> loadAndCompare(const Settings& settings,
                                     const LocalListStep& local_step = {},
                                     std::optional<FileList> loaded_local = std::nullopt);

/// Makes sure a loadable local list exists at settings.filea, building it
/// from the folder or from the server list. Everything it meets is logged;
/// a caller that needs the list loads it and finds out there. Where the
/// list at settings.filea loads as it stands and `loaded` is given, the
/// list goes there (for loadAndCompare, rather than reading it twice).
void checkLocal(const Settings& settings, std::optional<FileList>* loaded = nullptr);

/// checkLocal, also giving what `check` shows beside the differences: the
/// unknown files, only when it just built the list from the server list;
/// otherwise nothing.
[[nodiscard]] std::optional<std::vector<std::string>> checkLocalFindingUnknown(
    const Settings& settings, std::optional<FileList>* loaded = nullptr);

}  // namespace tf
