// Comparing a local list with a server list.
#pragma once

#include <string>
#include <vector>

#include "internal/lists/file_list.h"

namespace tf {

struct KeyDifferences {
  std::vector<std::string> changed;  // in both, hash or size differ
  std::vector<std::string> added;    // the "new keys": server has, local lacks (or has no hash)
  std::vector<std::string> gone;     // local has, server lacks validly
};

/// Splits the keys of the two lists; changes neither.
KeyDifferences BidirectionalCompare(const FileList& local, const FileList& server);

}  // namespace tf
