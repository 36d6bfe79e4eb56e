#include "internal/lists/file_list.h"

#include <bit>
#include <limits>
#include <memory>
#include <new>
#include <ostream>
#include <stdexcept>
#include <vector>

namespace tf {
namespace {

// Slot counts are powers of two, kept at least a third larger than the
// entry count, so that probe runs stay short.
size_t SlotCountFor(size_t entries) {
  return std::bit_ceil(std::max<size_t>(16, entries + entries / 3 + 1));
}

// Positions are stored in 32 bits (plus one, zero marking a free slot).
constexpr size_t kMaxEntries = std::numeric_limits<uint32_t>::max() - 1;

template <class T>
T* Allocate(platform::PageBuffer& memory, size_t count) {
  auto pages = platform::PageBuffer::Reserve(count * sizeof(T));
  if (!pages) throw std::bad_alloc();
  memory = std::move(*pages);
  return reinterpret_cast<T*>(memory.data());
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const FileEntry& entry) {
  return out << '{' << entry.Hash << ", " << entry.Size << '}';
}

FileList::FileList() noexcept = default;

FileList::FileList(std::initializer_list<std::pair<std::string_view, FileEntry>> entries) {
  reserve(entries.size());
  for (const auto& [key, entry] : entries) insert_or_assign(key, entry);
}

// The copy keeps the positions, so the slots are copied as they are.
FileList::FileList(const FileList& other) {
  if (other.size_ == 0) return;
  size_t key_bytes = 0;
  for (const value_type& entry : other) key_bytes += entry.first.size();
  entries_ = Allocate<value_type>(entry_memory_, other.size_);
  capacity_ = other.size_;
  keys_.Reserve(key_bytes);
  for (const value_type& entry : other) {
    std::construct_at(&entries_[size_], keys_.Store(entry.first), entry.second);
    ++size_;
  }
  slots_ = Allocate<Slot>(slot_memory_, other.mask_ + 1);
  std::memcpy(slots_, other.slots_, (other.mask_ + 1) * sizeof(Slot));
  mask_ = other.mask_;
  if (other.spilled_ != nullptr) {
    // The index's keys must be this list's own copies; the order stays.
    std::vector<SpillIndex::Item> items;
    items.reserve(other.spilled_->size());
    other.spilled_->ForEach([&](SpillIndex::Item item) {
      item.key = entries_[item.position].first;
      items.push_back(item);
    });
    spilled_ = std::make_unique<SpillIndex>(items);
  }
}

FileList::FileList(FileList&& other) noexcept
    : entry_memory_(std::move(other.entry_memory_)),
      entries_(std::exchange(other.entries_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      slot_memory_(std::move(other.slot_memory_)),
      slots_(std::exchange(other.slots_, nullptr)),
      mask_(std::exchange(other.mask_, 0)),
      spilled_(std::move(other.spilled_)),
      keys_(std::move(other.keys_)) {}

FileList& FileList::operator=(const FileList& other) {
  if (this != &other) *this = FileList(other);
  return *this;
}

FileList& FileList::operator=(FileList&& other) noexcept {
  if (this != &other) {
    DestroyEntries();
    entry_memory_ = std::move(other.entry_memory_);
    entries_ = std::exchange(other.entries_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    slot_memory_ = std::move(other.slot_memory_);
    slots_ = std::exchange(other.slots_, nullptr);
    mask_ = std::exchange(other.mask_, 0);
    spilled_ = std::move(other.spilled_);
    keys_ = std::move(other.keys_);
  }
  return *this;
}

// The memory itself goes back to the OS with the page buffers, a few
// calls whatever the size.
FileList::~FileList() { DestroyEntries(); }

void FileList::DestroyEntries() {
  // Entries own nothing unless some digest text lives on the heap.
  if (HashText::AnyOnHeap()) std::destroy_n(entries_, size_);
  size_ = 0;
}

void FileList::reserve(size_t entries, size_t key_bytes) {
  GrowFor(entries);
  keys_.Reserve(key_bytes);
}

void FileList::GrowFor(size_t entries) {
  if (entries > kMaxEntries) throw std::length_error("file list: too many entries");
  if (entries > capacity_) GrowEntries(entries);
  if (slots_ == nullptr || SlotCountFor(entries) > mask_ + 1) {
    Rehash(std::max(SlotCountFor(entries), slots_ == nullptr ? 0 : (mask_ + 1) * 2));
  }
}

void FileList::GrowEntries(size_t capacity) {
  platform::PageBuffer memory;
  value_type* moved = Allocate<value_type>(memory, capacity);
  // A moved-from entry owns nothing, so the old ones need no destroying.
  for (size_t i = 0; i < size_; ++i) std::construct_at(&moved[i], std::move(entries_[i]));
  entry_memory_ = std::move(memory);
  entries_ = moved;
  capacity_ = capacity;
}

// The entries are filed again from the hashes kept in the old slots and
// the spill index, so no key is hashed twice (but for an entry that leaves
// the table for the index). The index is built anew in one go from what
// still spills, which comes out of the old one in order.
void FileList::Rehash(size_t slot_count) {
  const size_t old_count = slots_ == nullptr ? 0 : mask_ + 1;
  platform::PageBuffer memory;
  Slot* old_slots = std::exchange(slots_, Allocate<Slot>(memory, slot_count));  // all free
  platform::PageBuffer old_memory = std::exchange(slot_memory_, std::move(memory));
  const std::unique_ptr<SpillIndex> old_spilled = std::move(spilled_);
  mask_ = slot_count - 1;
  std::vector<SpillIndex::Item> spill;
  for (size_t s = 0; s < old_count; ++s) {
    if (old_slots[s].position == 0) continue;
    const Slot slot{old_slots[s].hash, old_slots[s].position - 1};
    if (const size_t room = RoomFor(slot.hash); room != kNoSlot) {
      slots_[room] = old_slots[s];
    } else {
      const std::string_view key = entries_[slot.position].first;
      spill.push_back({ListKeyHash64(key), key, slot.hash, slot.position});
    }
  }
  if (old_spilled != nullptr) {
    old_spilled->ForEach([&](const SpillIndex::Item& item) {
      if (const size_t room = RoomFor(item.hash); room != kNoSlot) {
        slots_[room] = Slot{item.hash, item.position + 1};
      } else {
        spill.push_back(item);
      }
    });
  }
  if (spill.empty()) return;
  if (!std::is_sorted(spill.begin(), spill.end(), SpillIndex::Less)) {
    std::sort(spill.begin(), spill.end(), SpillIndex::Less);
  }
  spilled_ = std::make_unique<SpillIndex>(spill);
}

size_t FileList::RoomFor(uint32_t hash) const {
  size_t same = 0;
  for (size_t s = SlotIndex(hash); InReach(s, hash); s = (s + 1) & mask_) {
    if (slots_[s].position == 0) return s;
    if (slots_[s].hash == hash && ++same == kMaxSameHash) return kNoSlot;
  }
  return kNoSlot;
}

void FileList::Place(uint32_t hash, uint32_t position) {
  const size_t s = RoomFor(hash);
  if (s != kNoSlot) {
    slots_[s] = Slot{hash, position + 1};
    return;
  }
  if (spilled_ == nullptr) spilled_ = std::make_unique<SpillIndex>();
  const std::string_view key = entries_[position].first;
  spilled_->FindOrInsert({ListKeyHash64(key), key, hash, position});
}

size_t FileList::FindSpilled(std::string_view key) const {
  if (spilled_ == nullptr) return size_;
  const uint32_t p = spilled_->Find(ListKeyHash64(key), key);
  return p == SpillIndex::kAbsent ? size_ : p;
}

size_t FileList::Find(std::string_view key, uint32_t hash) const {
  if (slots_ == nullptr) return size_;
  for (size_t s = SlotIndex(hash); slots_[s].position != 0 && InReach(s, hash);
       s = (s + 1) & mask_) {
    if (Holds(slots_[s], key, hash)) return slots_[s].position - 1;
  }
  return FindSpilled(key);
}

// Looks for the key and for the place a new entry would take in one pass
// over the table and one descent of the index.
std::pair<FileList::iterator, bool> FileList::Locate(std::string_view key, uint32_t hash) {
  if (slots_ != nullptr) {
    size_t room = kNoSlot;
    size_t same = 0;
    for (size_t s = SlotIndex(hash); InReach(s, hash); s = (s + 1) & mask_) {
      if (slots_[s].position == 0) {
        room = s;
        break;
      }
      if (Holds(slots_[s], key, hash)) return {&entries_[slots_[s].position - 1], false};
      same += slots_[s].hash == hash;
    }
    if (same >= kMaxSameHash) room = kNoSlot;
    const bool can_add = size_ < capacity_ && SlotCountFor(size_ + 1) <= mask_ + 1;
    if (spilled_ != nullptr) {
      const uint64_t order = ListKeyHash64(key);
      if (can_add && room == kNoSlot) {
        // The key is stored before it is known to be new, so that one
        // descent both looks for it and files it; a key found takes its
        // bytes back.
        const std::string_view stored = keys_.Store(key);
        const auto position = static_cast<uint32_t>(size_);
        const uint32_t found = spilled_->FindOrInsert({order, stored, hash, position});
        if (found != SpillIndex::kAbsent) {
          keys_.TakeBack(stored);
          return {&entries_[found], false};
        }
        std::construct_at(&entries_[position], stored, FileEntry{});
        ++size_;
        return {&entries_[position], true};
      }
      if (const uint32_t found = spilled_->Find(order, key); found != SpillIndex::kAbsent) {
        return {&entries_[found], false};
      }
    }
    if (can_add) {
      const std::string_view stored = keys_.Store(key);
      std::construct_at(&entries_[size_], stored, FileEntry{});
      const auto position = static_cast<uint32_t>(size_++);
      if (room != kNoSlot) {
        slots_[room] = Slot{hash, position + 1};
      } else {
        Place(hash, position);
      }
      return {&entries_[position], true};
    }
  }
  // The key may lie in this list's own arena: it stays valid while the
  // list grows, since keys never move.
  GrowFor(std::max<size_t>(size_ + 1, std::max<size_t>(capacity_ * 2, 64)));
  return Locate(key, hash);
}

std::pair<FileList::iterator, bool> FileList::insert_or_assign(std::string_view key,
                                                               FileEntry entry) {
  auto located = Locate(key, KeyHash(key));
  located.first->second = std::move(entry);
  return located;
}

std::pair<FileList::iterator, bool> FileList::emplace(std::string_view key, FileEntry entry) {
  auto located = Locate(key, KeyHash(key));
  if (located.second) located.first->second = std::move(entry);
  return located;
}

void FileList::InsertOrAssign(std::span<const std::string_view> keys,
                              std::span<FileEntry> entries) {
  if (keys.empty()) return;
  // Grown first, so the slots prefetched are the ones written.
  if (size_ + keys.size() > capacity_ || SlotCountFor(size_ + keys.size()) > mask_ + 1) {
    GrowFor(std::max(size_ + keys.size(), capacity_ * 2));
  }
  // A key's slot is prefetched a batch ahead of its insertion, so that its
  // load has a batch's worth of work to arrive in.
  uint32_t hash[kBatch];
  const auto prefetch = [&](size_t i) {
    hash[i % kBatch] = KeyHash(keys[i]);
    __builtin_prefetch(&slots_[SlotIndex(hash[i % kBatch])], 1);
  };
  for (size_t i = 0; i < std::min(kBatch, keys.size()); ++i) prefetch(i);
  for (size_t i = 0; i < keys.size(); ++i) {
    const uint32_t key_hash = hash[i % kBatch];
    if (i + kBatch < keys.size()) prefetch(i + kBatch);
    Locate(keys[i], key_hash).first->second = std::move(entries[i]);
  }
}

FileEntry& FileList::at(std::string_view key) {
  const size_t p = Find(key, KeyHash(key));
  if (p == size_) throw std::out_of_range("file list: no such key");
  return entries_[p].second;
}

const FileEntry& FileList::at(std::string_view key) const {
  return const_cast<FileList*>(this)->at(key);
}

size_t FileList::SlotOf(size_t position) const {
  const uint32_t hash = KeyHash(entries_[position].first);
  for (size_t s = SlotIndex(hash); slots_[s].position != 0 && InReach(s, hash);
       s = (s + 1) & mask_) {
    if (slots_[s].position == position + 1) return s;
  }
  return kNoSlot;
}

size_t FileList::erase(std::string_view key) {
  const size_t p = Find(key, KeyHash(key));
  if (p == size_) return 0;
  erase(entries_ + p);
  return 1;
}

FileList::iterator FileList::erase(const_iterator at) {
  const size_t p = static_cast<size_t>(at - entries_);
  size_t gap = SlotOf(p);
  if (gap == kNoSlot) {
    const std::string_view key = entries_[p].first;
    spilled_->Erase(ListKeyHash64(key), key);
  } else {
    // Backward-shift deletion: later slots of the run move up into the
    // gap, so no run is ever broken by a free slot. A slot further on than
    // a probe reaches can't have its home at or before the gap.
    for (size_t s = (gap + 1) & mask_; slots_[s].position != 0 && ((s - gap) & mask_) < kMaxProbe;
         s = (s + 1) & mask_) {
      const size_t home = SlotIndex(slots_[s].hash);
      // The slot may move to the gap unless its home lies after the gap
      // (cyclically) up to the slot itself.
      if (((s - home) & mask_) >= ((s - gap) & mask_)) {
        slots_[gap] = slots_[s];
        gap = s;
      }
    }
    slots_[gap] = Slot{0, 0};
  }

  const size_t last = size_ - 1;
  if (p != last) {
    if (const size_t s = SlotOf(last); s != kNoSlot) {
      slots_[s].position = static_cast<uint32_t>(p + 1);
    } else {
      const std::string_view key = entries_[last].first;
      spilled_->Reposition(ListKeyHash64(key), key, static_cast<uint32_t>(p));
    }
    std::destroy_at(&entries_[p]);
    std::construct_at(&entries_[p], std::move(entries_[last]));
  }
  std::destroy_at(&entries_[last]);
  size_ = last;
  return entries_ + p;
}

bool operator==(const FileList& a, const FileList& b) {
  if (a.size() != b.size()) return false;
  bool same = true;
  b.FindEach(std::span<const ListEntry>(a.begin(), a.end()),
             [&](const ListEntry& entry, const ListEntry* match) {
               same = same && match != nullptr && match->second == entry.second;
             });
  return same;
}

}  // namespace tf
