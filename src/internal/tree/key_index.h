// Bulk key lookups between two large lists.
//
// A FileList's nodes lie wherever the allocator put them, so walking one
// list and looking each key up in another touches memory at random: a few
// cache misses per key, each waited for in turn. Here one list's keys are
// hashed in one walk, and the other list's keys sit in a flat
// open-addressing table that is probed for a batch of keys at once, so
// that the memory loads of the whole batch are in flight together.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "internal/lists/file_list.h"
#include "platform/page_buffer.h"

namespace tf {

using ListEntry = FileList::value_type;

inline size_t KeyHash(const std::string& key) { return std::hash<std::string>{}(key); }

/// An entry of a list with the hash of its key.
struct HashedEntry {
  const ListEntry* entry;
  size_t hash;
};

/// The keys of one list in a flat table. The list must outlive the index
/// and stay unchanged.
class KeyIndex {
 public:
  explicit KeyIndex(const FileList& list);

  /// Slots are numbered 0 .. capacity() - 1.
  size_t capacity() const { return mask_ + 1; }

  /// Calls `visit(entry, match, slot)` for every entry of `probe`, where
  /// `match` is the indexed entry with the same key (nullptr when there is
  /// none) and `slot` its slot (meaningless without a match). Calls for
  /// different entries may run on different threads at once.
  template <class Visit>
  void ProbeHashed(std::span<const HashedEntry> probe, Visit&& visit) const {
    for (size_t i = 0; i < probe.size(); i += kBatch) {
      ProbeBatch(probe.data() + i, std::min(kBatch, probe.size() - i), visit);
    }
  }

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
  template <class Visit>
  void ProbeBatch(const HashedEntry* batch, size_t count, Visit& visit) const;

  platform::PageBuffer memory_;
  Slot* slots_ = nullptr;
  size_t mask_ = 0;
};

/// The entries of a list with their key hashes, in the list's order. The
/// list must outlive them and stay unchanged.
class HashedEntries {
 public:
  explicit HashedEntries(const FileList& list);
  std::span<const HashedEntry> all() const { return {entries_, count_}; }

 private:
  // Taken from the OS like the index's table: a fresh vector of this size
  // would cost thousands of page faults.
  platform::PageBuffer memory_;
  HashedEntry* entries_ = nullptr;
  size_t count_ = 0;
};

template <class Visit>
void KeyIndex::ProbeBatch(const HashedEntry* batch, size_t count, Visit& visit) const {
  constexpr size_t kNone = SIZE_MAX;
  size_t slot[kBatch];
  // Each stage starts the loads the next one needs for the whole batch.
  for (size_t i = 0; i < count; ++i) __builtin_prefetch(&slots_[batch[i].hash & mask_]);
  for (size_t i = 0; i < count; ++i) {
    slot[i] = kNone;
    for (size_t s = batch[i].hash & mask_; slots_[s].entry != nullptr; s = (s + 1) & mask_) {
      if (slots_[s].hash == batch[i].hash) {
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
      if (slots_[s].hash == batch[i].hash && slots_[s].entry->first == batch[i].entry->first) {
        match = slots_[s].entry;
        break;
      }
    }
    visit(*batch[i].entry, match, s);
  }
}

}  // namespace tf
