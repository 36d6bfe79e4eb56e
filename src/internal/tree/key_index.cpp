#include "internal/tree/key_index.h"

#include <bit>
#include <memory>
#include <new>

namespace tf {

KeyIndex::KeyIndex(const FileList& list) {
  // At most half full, so probes stay short.
  const size_t capacity = std::bit_ceil(std::max<size_t>(kBatch, list.size() * 2));
  // Large tables get huge pages, which saves thousands of page faults.
  auto memory = listcodec::PageBuffer::Reserve(capacity * sizeof(Slot));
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
    hash[i] = HashOf(batch[i]->first);
    __builtin_prefetch(&slots_[hash[i] & mask_], 1);
  }
  for (size_t i = 0; i < count; ++i) {
    size_t s = hash[i] & mask_;
    while (slots_[s].entry != nullptr) s = (s + 1) & mask_;
    slots_[s] = Slot{hash[i], batch[i]};
  }
}

}  // namespace tf
