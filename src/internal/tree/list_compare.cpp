#include "internal/tree/list_compare.h"

namespace tf {
namespace {

// An entry the server list can be fetched from: a known hash and content.
bool IsValidServerEntry(const FileEntry& entry) { return !entry.Hash.empty() && entry.Size != 0; }

}  // namespace

KeyDifferences BidirectionalCompare(const FileList& local, const FileList& server) {
  KeyDifferences keys;
  for (const auto& [key, local_entry] : local) {
    const auto it = server.find(key);
    if (it == server.end() || !IsValidServerEntry(it->second)) {
      keys.gone.push_back(key);
    } else if (local_entry.Hash != it->second.Hash || local_entry.Size != it->second.Size) {
      keys.changed.push_back(key);
    }
  }
  // Independent of the first pass: a local entry without a hash is fetched
  // anew, so its key may be both changed (or gone) and new.
  for (const auto& [key, server_entry] : server) {
    const auto it = local.find(key);
    if (it == local.end() || it->second.Hash.empty()) keys.added.push_back(key);
  }
  return keys;
}

}  // namespace tf
