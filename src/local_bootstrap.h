// The two lists every check and update starts from.
#pragma once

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
};

/// Loads the local list from `filea` and the server list from `fileb` and
/// compares them; with a `verifykey` set, the server list (and a local
/// list loaded by URL) must carry a signature that verifies. Lists by URL
/// are fetched as `retry` allows. Logs its own failures.
[[nodiscard]]
Result<ComparedLists> loadAndCompare(const std::string& filea, const std::string& fileb,
                                     const KeySetting& verifykey,
                                     const http::RetryPolicy& retry);

/// Makes sure a loadable local list exists at settings.filea, building it
/// from the folder or from the server list. Everything it meets is logged;
/// a caller that needs the list loads it and finds out there.
void checkLocal(const Settings& settings);

/// checkLocal, also giving what `check` shows beside the differences: the
/// unknown files, only when it just built the list from the server list;
/// otherwise nothing.
[[nodiscard]] std::optional<std::vector<std::string>> checkLocalFindingUnknown(
    const Settings& settings);

}  // namespace tf
