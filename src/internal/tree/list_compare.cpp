#include "internal/tree/list_compare.h"

#include <memory>

#include "internal/tree/key_index.h"

namespace tf {
namespace {

// An entry the server list can be fetched from: a known hash and content.
bool IsValidServerEntry(const FileEntry& entry) { return !entry.Hash.empty() && entry.Size != 0; }

// What the local list holds for a server key, by the server key's slot.
enum LocalHas : uint8_t { kNothing = 0, kEntryWithHash, kEntryWithoutHash };

}  // namespace

// Both passes of the comparison in one walk over each list: the local list
// is probed against an index of the server list, which remembers per
// server key what the local list holds, and the server keys the local list
// lacks (or lists without a hash) are then read off the index.
KeyDifferences BidirectionalCompare(const FileList& local, const FileList& server) {
  KeyDifferences keys;
  const KeyIndex index(server);
  auto local_has = std::make_unique<LocalHas[]>(index.capacity());

  index.ProbeAll(local, [&](const ListEntry& entry, const ListEntry* match, size_t slot) {
    if (match != nullptr) {
      local_has[slot] = entry.second.Hash.empty() ? kEntryWithoutHash : kEntryWithHash;
    }
    if (match == nullptr || !IsValidServerEntry(match->second)) {
      keys.gone.push_back(entry.first);
    } else if (entry.second.Hash != match->second.Hash || entry.second.Size != match->second.Size) {
      keys.changed.push_back(entry.first);
    }
  });
  // Independent of the first pass: a local entry without a hash is fetched
  // anew, so its key may be both changed (or gone) and new.
  index.ForEachIndexed([&](const ListEntry& entry, size_t slot) {
    if (local_has[slot] != kEntryWithHash) keys.added.push_back(entry.first);
  });
  return keys;
}

}  // namespace tf
