#include "internal/tree/list_compare.h"

#include <future>
#include <iterator>
#include <memory>
#include <optional>

#include "internal/tree/key_index.h"
#include "platform/cpu_count.h"

namespace tf {
namespace {

// Below this many entries in both lists together, starting a second
// thread costs more than it saves.
constexpr size_t kTwoThreadsFrom = 64 * 1024;

// An entry the server list can be fetched from: a known hash and content.
bool IsValidServerEntry(const FileEntry& entry) { return !entry.Hash.empty() && entry.Size != 0; }

// What the local list holds for a server key, by the server key's slot.
enum LocalHas : uint8_t { kNothing = 0, kEntryWithHash, kEntryWithoutHash };

// The first pass for one local entry and its match in the server list.
// Entries with different matches write different slots of `local_has`, so
// parts of the local list may be classified at once.
struct LocalClassifier {
  LocalHas* local_has;
  KeyDifferences* keys;

  void operator()(const ListEntry& entry, const ListEntry* match, size_t slot) const {
    if (match != nullptr) {
      local_has[slot] = entry.second.Hash.empty() ? kEntryWithoutHash : kEntryWithHash;
    }
    if (match == nullptr || !IsValidServerEntry(match->second)) {
      keys->gone.push_back(entry.first);
    } else if (entry.second.Hash != match->second.Hash ||
               entry.second.Size != match->second.Size) {
      keys->changed.push_back(entry.first);
    }
  }
};

void Append(std::vector<std::string>& to, std::vector<std::string>& from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

}  // namespace

// Both passes of the comparison in one walk over each list: the local list
// is probed against an index of the server list, which remembers per
// server key what the local list holds, and the server keys the local list
// lacks (or lists without a hash) are then read off the index.
//
// Large lists use two threads: while one indexes the server list, the
// other hashes the local keys; then each probes half of them.
KeyDifferences BidirectionalCompare(const FileList& local, const FileList& server) {
  const bool two_threads =
      local.size() + server.size() >= kTwoThreadsFrom && platform::ProcessorCount() >= 2;
  // async|deferred: where no thread can be started, the work runs here
  // when waited for.
  const auto on_second_thread =
      two_threads ? std::launch::async | std::launch::deferred : std::launch::deferred;

  std::optional<KeyIndex> index;
  std::unique_ptr<LocalHas[]> local_has;
  auto indexed = std::async(on_second_thread, [&] {
    index.emplace(server);
    local_has = std::make_unique<LocalHas[]>(index->capacity());
  });
  const HashedEntries hashed(local);
  indexed.get();

  const std::span<const HashedEntry> all = hashed.all();
  const size_t first_part = two_threads ? all.size() / 2 : all.size();
  KeyDifferences keys;
  KeyDifferences second_keys;
  auto second = std::async(on_second_thread, [&] {
    index->ProbeHashed(all.subspan(first_part), LocalClassifier{local_has.get(), &second_keys});
  });
  index->ProbeHashed(all.first(first_part), LocalClassifier{local_has.get(), &keys});
  second.get();
  Append(keys.changed, second_keys.changed);
  Append(keys.gone, second_keys.gone);

  // Independent of the first pass: a local entry without a hash is fetched
  // anew, so its key may be both changed (or gone) and new.
  index->ForEachIndexed([&](const ListEntry& entry, size_t slot) {
    if (local_has[slot] != kEntryWithHash) keys.added.push_back(entry.first);
  });
  return keys;
}

}  // namespace tf
