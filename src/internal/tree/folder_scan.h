// Building a list from what lies under a folder.
#pragma once

#include <string>

#include "internal/lists/file_list.h"

namespace tf {

/// One entry (MD5 + size) per selected regular file under `folder`, hashed
/// in parallel on the hashing pool. Never fails: a missing or unreadable
/// folder gives an empty list; files that can't be hashed are logged and
/// left out.
FileList ParseFolder(const std::string& folder);

}  // namespace tf
