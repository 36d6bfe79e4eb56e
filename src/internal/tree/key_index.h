// Bulk key lookups between two large lists.
//
// A FileList's nodes lie wherever the allocator put them, so walking one
// list and looking each key up in another touches memory at random: a few
// cache misses per key, each waited for in turn. Here lists are walked
// bucket by bucket with the next buckets' nodes fetched ahead, and the
// other list's keys sit in a flat open-addressing table that is probed for
// a batch of keys at once, so that the memory loads of the whole batch are
// in flight together.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "internal/lists/file_list.h"
#include "internal/lists/page_buffer.h"

namespace tf {

using ListEntry = FileList::value_type;

/// Calls `visit(entry)` for every entry of `list`, in bucket order.
template <class Visit>
void ForEachEntryAhead(const FileList& list, Visit&& visit) {
  // Far enough ahead for a node to arrive before its key is wanted.
  constexpr size_t kNodeAhead = 16;
  constexpr size_t kKeyAhead = 8;
  const size_t buckets = list.bucket_count();
  for (size_t b = 0; b < buckets; ++b) {
    if (b + kNodeAhead < buckets) {
      const auto ahead = list.begin(b + kNodeAhead);
      if (ahead != list.end(b + kNodeAhead)) __builtin_prefetch(&*ahead);
    }
    if (b + kKeyAhead < buckets) {
      const auto ahead = list.begin(b + kKeyAhead);
      if (ahead != list.end(b + kKeyAhead)) {
        __builtin_prefetch(ahead->first.data());
        __builtin_prefetch(ahead->second.Hash.data());
      }
    }
    for (auto it = list.begin(b); it != list.end(b); ++it) visit(*it);
  }
}

/// The keys of one list in a flat table. The list must outlive the index
/// and stay unchanged.
class KeyIndex {
 public:
  explicit KeyIndex(const FileList& list);

  /// Slots are numbered 0 .. capacity() - 1.
  size_t capacity() const { return mask_ + 1; }

  /// Calls `visit(entry, match, slot)` for every entry of `probe`, where
  /// `match` is the indexed entry with the same key (nullptr when there is
  /// none) and `slot` its slot (meaningless without a match).
  template <class Visit>
  void ProbeAll(const FileList& probe, Visit&& visit) const;

  /// Calls `visit(entry, slot)` for every indexed entry, in slot order.
  template <class Visit>
  void ForEachIndexed(Visit&& visit) const {
    for (size_t s = 0; s < capacity(); ++s) {
      if (slots_[s].entry != nullptr) visit(*slots_[s].entry, s);
    }
  }

 private:
  struct Slot {
    size_t hash;
    const ListEntry* entry;  // nullptr: free (all-zero bytes)
  };
  static constexpr size_t kBatch = 16;

  void InsertBatch(const ListEntry* const* batch, size_t count);
  size_t HashOf(const std::string& key) const { return std::hash<std::string>{}(key); }

  listcodec::PageBuffer memory_;
  Slot* slots_ = nullptr;
  size_t mask_ = 0;
};

template <class Visit>
void KeyIndex::ProbeAll(const FileList& probe, Visit&& visit) const {
  constexpr size_t kNone = SIZE_MAX;
  const ListEntry* batch[kBatch];
  size_t hash[kBatch];
  size_t slot[kBatch];
  size_t count = 0;
  // Each stage starts the loads the next one needs for the whole batch.
  const auto flush = [&] {
    for (size_t i = 0; i < count; ++i) {
      hash[i] = HashOf(batch[i]->first);
      __builtin_prefetch(&slots_[hash[i] & mask_]);
    }
    for (size_t i = 0; i < count; ++i) {
      slot[i] = kNone;
      for (size_t s = hash[i] & mask_; slots_[s].entry != nullptr; s = (s + 1) & mask_) {
        if (slots_[s].hash == hash[i]) {
          slot[i] = s;
          __builtin_prefetch(slots_[s].entry);
          break;
        }
      }
    }
    for (size_t i = 0; i < count; ++i) {
      if (slot[i] == kNone) continue;
      __builtin_prefetch(slots_[slot[i]].entry->first.data());
      __builtin_prefetch(slots_[slot[i]].entry->second.Hash.data());
    }
    for (size_t i = 0; i < count; ++i) {
      const ListEntry* match = nullptr;
      size_t s = slot[i];
      // Equal hashes with different keys are possible: go on probing.
      for (; s != kNone && slots_[s].entry != nullptr; s = (s + 1) & mask_) {
        if (slots_[s].hash == hash[i] && slots_[s].entry->first == batch[i]->first) {
          match = slots_[s].entry;
          break;
        }
      }
      visit(*batch[i], match, s);
    }
    count = 0;
  };
  ForEachEntryAhead(probe, [&](const ListEntry& entry) {
    batch[count++] = &entry;
    if (count == kBatch) flush();
  });
  flush();
}

}  // namespace tf
