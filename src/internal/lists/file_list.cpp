#include "internal/lists/file_list.h"

#include <bit>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <ostream>
#include <stdexcept>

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
}

FileList::FileList(FileList&& other) noexcept
    : entry_memory_(std::move(other.entry_memory_)),
      entries_(std::exchange(other.entries_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      slot_memory_(std::move(other.slot_memory_)),
      slots_(std::exchange(other.slots_, nullptr)),
      mask_(std::exchange(other.mask_, 0)),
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

uint32_t FileList::KeyHash(std::string_view key) {
  const uint64_t hash = std::hash<std::string_view>{}(key);
  return static_cast<uint32_t>(hash ^ (hash >> 32));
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

void FileList::Rehash(size_t slot_count) {
  platform::PageBuffer memory;
  Slot* slots = Allocate<Slot>(memory, slot_count);  // zero-filled: all free
  const size_t mask = slot_count - 1;
  for (size_t p = 0; p < size_; ++p) {
    const uint32_t hash = KeyHash(entries_[p].first);
    size_t s = hash & mask;
    while (slots[s].position != 0) s = (s + 1) & mask;
    slots[s] = Slot{hash, static_cast<uint32_t>(p + 1)};
  }
  slot_memory_ = std::move(memory);
  slots_ = slots;
  mask_ = mask;
}

size_t FileList::Find(std::string_view key, uint32_t hash) const {
  if (slots_ == nullptr) return size_;
  for (size_t s = SlotIndex(hash); slots_[s].position != 0; s = (s + 1) & mask_) {
    if (Holds(slots_[s], key, hash)) return slots_[s].position - 1;
  }
  return size_;
}

std::pair<FileList::iterator, bool> FileList::Locate(std::string_view key, uint32_t hash) {
  if (slots_ != nullptr) {
    size_t s = SlotIndex(hash);
    for (; slots_[s].position != 0; s = (s + 1) & mask_) {
      if (Holds(slots_[s], key, hash)) return {&entries_[slots_[s].position - 1], false};
    }
    if (size_ < capacity_ && SlotCountFor(size_ + 1) <= mask_ + 1) {
      std::construct_at(&entries_[size_], keys_.Store(key), FileEntry{});
      slots_[s] = Slot{hash, static_cast<uint32_t>(++size_)};
      return {&entries_[size_ - 1], true};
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
  size_t s = SlotIndex(KeyHash(entries_[position].first));
  while (slots_[s].position != position + 1) s = (s + 1) & mask_;
  return s;
}

size_t FileList::erase(std::string_view key) {
  const size_t p = Find(key, KeyHash(key));
  if (p == size_) return 0;
  erase(entries_ + p);
  return 1;
}

FileList::iterator FileList::erase(const_iterator at) {
  const size_t p = static_cast<size_t>(at - entries_);
  // Backward-shift deletion: later slots of the run move up into the gap,
  // so no run is ever broken by a free slot.
  size_t gap = SlotOf(p);
  for (size_t s = (gap + 1) & mask_; slots_[s].position != 0; s = (s + 1) & mask_) {
    const size_t home = SlotIndex(slots_[s].hash);
    // The slot may move to the gap unless its home lies after the gap
    // (cyclically) up to the slot itself.
    if (((s - home) & mask_) >= ((s - gap) & mask_)) {
      slots_[gap] = slots_[s];
      gap = s;
    }
  }
  slots_[gap] = Slot{0, 0};

  const size_t last = size_ - 1;
  if (p != last) {
    slots_[SlotOf(last)].position = static_cast<uint32_t>(p + 1);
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
