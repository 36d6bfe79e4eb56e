/*
 * Satisfies the tree operations without touching the disk: scanning, re-hashing and comparing
 * return empty results, while the other two return their input list unchanged.
 */
#include "internal/tree/folder_scan.h"
#include "internal/tree/list_compare.h"
#include "internal/tree/list_repair.h"

namespace tf {
FileList ParseFolder(const std::string&) { return {}; }
RebuiltList RebuildHashes(const FileList&, const std::string&, bool) { return {}; }
FileList RebuildSizes(const FileList& list, const std::string&) { return list; }
FileList RemoveMissing(const FileList& list, const std::string&) { return list; }
KeyDifferences BidirectionalCompare(const FileList&, const FileList&) { return {}; }
}  // namespace tf
