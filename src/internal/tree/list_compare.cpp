#include "internal/tree/list_compare.h"

#include <future>
#include <iterator>
#include <memory>
#include <span>

#include "base/alongside.h"
#include "platform/cpu_count.h"

namespace tf {
namespace {

// Below this many entries in both lists together, starting a second
// thread costs more than it saves.
constexpr size_t kTwoThreadsFrom = 64 * 1024;

// An entry the server list can be fetched from: a known hash and content.
bool IsValidServerEntry(const FileEntry& entry) { return !entry.Hash.empty() && entry.Size != 0; }

// What the local list holds for a server key, by the server entry's
// position.
enum LocalHas : uint8_t { kNothing = 0, kEntryWithHash, kEntryWithoutHash };

// The first pass for one local entry and its match in the server list.
// Entries with different matches write different bytes of `local_has`, so
// parts of the local list may be classified at once.
struct LocalClassifier {
  const ListEntry* server_entries;
  LocalHas* local_has;
  KeyDifferences* keys;

  void operator()(const ListEntry& entry, const ListEntry* match) const {
    if (match != nullptr) {
      local_has[match - server_entries] =
          entry.second.Hash.empty() ? kEntryWithoutHash : kEntryWithHash;
    }
    if (match == nullptr || !IsValidServerEntry(match->second)) {
      keys->gone.emplace_back(entry.first);
    } else if (entry.second.Hash != match->second.Hash ||
               entry.second.Size != match->second.Size) {
      keys->changed.emplace_back(entry.first);
    }
  }
};

void Append(std::vector<std::string>& to, std::vector<std::string>& from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

}  // namespace

// Both passes of the comparison in one walk over each list: the local
// entries are looked up in the server list, which remembers per server
// entry what the local list holds, and the server keys the local list
// lacks (or lists without a hash) are then read off in one more walk.
//
// Large lists use two threads, each looking up half the local entries.
KeyDifferences BidirectionalCompare(const FileList& local, const FileList& server) {
  const bool two_threads =
      local.size() + server.size() >= kTwoThreadsFrom && platform::ProcessorCount() >= 2;

  const auto local_has = std::make_unique<LocalHas[]>(server.size());
  const std::span<const ListEntry> all(local.begin(), local.end());
  const size_t first_part = two_threads ? all.size() / 2 : all.size();
  KeyDifferences keys;
  KeyDifferences second_keys;
  auto second = RunAlongside(
      [&] {
        server.FindEach(all.subspan(first_part),
                        LocalClassifier{server.begin(), local_has.get(), &second_keys});
      },
      two_threads);
  server.FindEach(all.first(first_part), LocalClassifier{server.begin(), local_has.get(), &keys});
  second.get();
  Append(keys.changed, second_keys.changed);
  Append(keys.gone, second_keys.gone);

  // Independent of the first pass: a local entry without a hash is fetched
  // anew, so its key may be both changed (or gone) and new.
  const LocalHas* has = local_has.get();
  for (const auto& [key, entry] : server) {
    if (*has++ != kEntryWithHash) keys.added.emplace_back(key);
  }
  return keys;
}

}  // namespace tf
