#include "internal/tree/key_index.h"

#include <algorithm>
#include <bit>
#include <memory>
#include <new>

namespace tf {
namespace {

// Calls `visit(entry)` for every entry of `list`, in bucket order.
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

}  // namespace

KeyIndex::KeyIndex(const FileList& list) {
  // At most half full, so probes stay short.
  const size_t capacity = std::bit_ceil(std::max<size_t>(kBatch, list.size() * 2));
  // Large tables get huge pages, which saves thousands of page faults.
  auto memory = platform::PageBuffer::Reserve(capacity * sizeof(Slot));
  if (!memory) throw std::bad_alloc();
  memory_ = std::move(*memory);
  slots_ = reinterpret_cast<Slot*>(memory_.data());
  std::uninitialized_value_construct_n(slots_, capacity);  // all free
  mask_ = capacity - 1;

  const ListEntry* batch[kBatch];
  size_t count = 0;
  ForEachEntryAhead(list, [&](const ListEntry& entry) {
    batch[count++] = &entry;
    if (count == kBatch) {
      InsertBatch(batch, count);
      count = 0;
    }
  });
  InsertBatch(batch, count);
}

void KeyIndex::InsertBatch(const ListEntry* const* batch, size_t count) {
  size_t hash[kBatch];
  for (size_t i = 0; i < count; ++i) {
    hash[i] = KeyHash(batch[i]->first);
    __builtin_prefetch(&slots_[hash[i] & mask_], 1);
  }
  for (size_t i = 0; i < count; ++i) {
    size_t s = hash[i] & mask_;
    while (slots_[s].entry != nullptr) s = (s + 1) & mask_;
    slots_[s] = Slot{hash[i], batch[i]};
  }
}

HashedEntries::HashedEntries(const FileList& list) {
  auto memory = platform::PageBuffer::Reserve(std::max<size_t>(1, list.size()) * sizeof(HashedEntry));
  if (!memory) throw std::bad_alloc();
  memory_ = std::move(*memory);
  entries_ = reinterpret_cast<HashedEntry*>(memory_.data());
  // Following the list's own chain of nodes: in a list as loaded, most
  // steps go to a node close by in memory.
  for (const ListEntry& entry : list) {
    new (&entries_[count_++]) HashedEntry{&entry, KeyHash(entry.first)};
  }
}

}  // namespace tf
