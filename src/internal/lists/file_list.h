// The in-memory file list: list key -> FileEntry.
//
// A list key is the path of a file relative to the managed folder, "/"
// between elements, no leading "/", compared byte for byte. A FileList has
// no defined iteration order and nothing may depend on one.
//
// Lists of a million entries are loaded, compared and dropped in one
// command, so the layout is made for bulk work: the keys lie back to back
// in a KeyArena, the entries (key view and FileEntry) in one array, and a
// flat open-addressing table of 8-byte slots maps key hashes to entry
// positions. Loading appends without a heap allocation per entry, a lookup
// touches a slot and an entry, and a list goes away in a few calls.
//
// Keys come from outside (a server's list), so no choice of keys may make
// a lookup slow. The hash is keyed per process (key_hash.h), and besides
// that a lookup looks at no more than kMaxProbe slots and compares at most
// kMaxSameHash keys there: an entry that finds no room within those bounds
// goes to an ordered index (a "spill", spill_index.h), where it costs a
// logarithm whatever the keys. Random keys never get near the bounds; keys
// made to collide, for whatever reason, end up in the index.
//
// Like a vector (and unlike std::unordered_map), inserting may move the
// entries, and erasing moves the last entry into the erased one's place:
// both invalidate references and iterators to entries. Keys never move.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <span>
#include <string_view>
#include <utility>

#include "internal/lists/hash_text.h"
#include "internal/lists/key_arena.h"
#include "internal/lists/key_hash.h"
#include "internal/lists/spill_index.h"
#include "platform/page_buffer.h"

namespace tf {

struct FileEntry {
  HashText Hash;     // 32 lower-case hex digits of the MD5 digest, or empty
  int64_t Size = 0;  // byte count

  friend bool operator==(const FileEntry&, const FileEntry&) = default;
};

std::ostream& operator<<(std::ostream& out, const FileEntry& entry);

class FileList {
 public:
  using key_type = std::string_view;
  using mapped_type = FileEntry;
  using value_type = std::pair<const std::string_view, FileEntry>;
  using size_type = size_t;
  using iterator = value_type*;
  using const_iterator = const value_type*;

  FileList() noexcept;
  FileList(std::initializer_list<std::pair<std::string_view, FileEntry>> entries);
  FileList(const FileList& other);
  FileList(FileList&& other) noexcept;
  FileList& operator=(const FileList& other);
  FileList& operator=(FileList&& other) noexcept;
  ~FileList();

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  /// Room for `entries` entries and `key_bytes` bytes of new keys.
  void reserve(size_t entries, size_t key_bytes = 0);

  iterator begin() { return entries_; }
  iterator end() { return entries_ + size_; }
  const_iterator begin() const { return entries_; }
  const_iterator end() const { return entries_ + size_; }

  iterator find(std::string_view key) { return entries_ + Find(key, KeyHash(key)); }
  const_iterator find(std::string_view key) const { return entries_ + Find(key, KeyHash(key)); }
  bool contains(std::string_view key) const { return find(key) != end(); }
  size_t count(std::string_view key) const { return contains(key) ? 1 : 0; }
  /// Throws std::out_of_range for an absent key.
  FileEntry& at(std::string_view key);
  const FileEntry& at(std::string_view key) const;

  /// The entry of `key`, inserted empty when absent.
  FileEntry& operator[](std::string_view key) { return Locate(key, KeyHash(key)).first->second; }
  /// Sets the entry of `key`; true when the key was new.
  std::pair<iterator, bool> insert_or_assign(std::string_view key, FileEntry entry);
  /// Inserts unless the key is there already (then nothing changes).
  std::pair<iterator, bool> emplace(std::string_view key, FileEntry entry);
  /// Inserts or replaces keys[i] -> entries[i] in order, so a key that
  /// occurs twice keeps its later entry. Faster than one at a time: the
  /// table loads of a batch overlap.
  void InsertOrAssign(std::span<const std::string_view> keys, std::span<FileEntry> entries);

  /// Number of entries removed (0 or 1).
  size_t erase(std::string_view key);
  /// Removes the entry at `at`; gives the iterator to visit next (the
  /// same position, where the last entry moved to).
  iterator erase(const_iterator at);

  /// Calls `visit(probe, match)` for every entry of `probes` (usually of
  /// another list), where `match` is this list's entry with the same key
  /// or nullptr. Lookups go in batches whose memory loads overlap. Calls
  /// on an unchanged list may run on several threads at once.
  template <class Visit>
  void FindEach(std::span<const value_type> probes, Visit&& visit) const;

  friend bool operator==(const FileList& a, const FileList& b);

 private:
  struct Slot {
    uint32_t hash;
    uint32_t position;  // of the entry, plus one; 0: free
  };
  static constexpr size_t kBatch = 16;
  // The slots a lookup looks at, from the key's home slot on.
  static constexpr size_t kMaxProbe = 64;
  // The entries of one hash value the table keeps (each a key compare).
  static constexpr size_t kMaxSameHash = 4;
  static constexpr size_t kNoSlot = SIZE_MAX;

  static uint32_t KeyHash(std::string_view key) { return ListKeyHash(key); }
  size_t SlotIndex(uint32_t hash) const { return hash & mask_; }
  // Whether slot `s` lies within reach of a key whose home is SlotIndex(hash).
  bool InReach(size_t s, uint32_t hash) const { return ((s - SlotIndex(hash)) & mask_) < kMaxProbe; }
  bool Holds(const Slot& slot, std::string_view key, uint32_t hash) const {
    return slot.hash == hash && entries_[slot.position - 1].first == key;
  }
  // Position of `key`, or size_ when absent.
  size_t Find(std::string_view key, uint32_t hash) const;
  // Position of `key` in the spill index, or size_ when it is not there.
  size_t FindSpilled(std::string_view key) const;
  // The entry of `key`, inserted empty when absent; true when inserted.
  std::pair<iterator, bool> Locate(std::string_view key, uint32_t hash);
  // The free slot where an entry of `hash` goes, or kNoSlot when it must
  // be spilled.
  size_t RoomFor(uint32_t hash) const;
  // Files the new entry at `position` (not in the table nor the index).
  void Place(uint32_t hash, uint32_t position);
  // The slot of the entry at `position`, or kNoSlot when it is spilled.
  size_t SlotOf(size_t position) const;
  void GrowFor(size_t entries);
  void GrowEntries(size_t capacity);
  void Rehash(size_t slot_count);
  void DestroyEntries();

  platform::PageBuffer entry_memory_;
  value_type* entries_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  platform::PageBuffer slot_memory_;
  Slot* slots_ = nullptr;
  size_t mask_ = 0;  // slot count - 1; 0 without slots
  std::unique_ptr<SpillIndex> spilled_;  // null while nothing spilled
  KeyArena keys_;
};

using ListEntry = FileList::value_type;

template <class Visit>
void FileList::FindEach(std::span<const value_type> probes, Visit&& visit) const {
  uint32_t hash[kBatch];
  size_t slot[kBatch];
  constexpr size_t kNone = SIZE_MAX;
  for (size_t first = 0; first < probes.size(); first += kBatch) {
    const value_type* batch = probes.data() + first;
    const size_t count = std::min(kBatch, probes.size() - first);
    if (slots_ == nullptr) {
      for (size_t i = 0; i < count; ++i) visit(batch[i], static_cast<const value_type*>(nullptr));
      continue;
    }
    // Each stage starts the loads the next one needs for the whole batch.
    for (size_t i = 0; i < count; ++i) {
      hash[i] = KeyHash(batch[i].first);
      __builtin_prefetch(&slots_[SlotIndex(hash[i])]);
    }
    for (size_t i = 0; i < count; ++i) {
      slot[i] = kNone;
      for (size_t s = SlotIndex(hash[i]); slots_[s].position != 0 && InReach(s, hash[i]);
           s = (s + 1) & mask_) {
        if (slots_[s].hash == hash[i]) {
          slot[i] = s;
          __builtin_prefetch(&entries_[slots_[s].position - 1]);
          break;
        }
      }
    }
    for (size_t i = 0; i < count; ++i) {
      if (slot[i] != kNone) __builtin_prefetch(entries_[slots_[slot[i]].position - 1].first.data());
    }
    for (size_t i = 0; i < count; ++i) {
      const value_type* match = nullptr;
      // Equal hashes with different keys are possible: go on probing.
      for (size_t s = slot[i]; s != kNone && slots_[s].position != 0 && InReach(s, hash[i]);
           s = (s + 1) & mask_) {
        if (Holds(slots_[s], batch[i].first, hash[i])) {
          match = &entries_[slots_[s].position - 1];
          break;
        }
      }
      if (match == nullptr && spilled_ != nullptr) {
        const size_t p = FindSpilled(batch[i].first);
        if (p != size_) match = &entries_[p];
      }
      visit(batch[i], match);
    }
  }
}

}  // namespace tf
