/*
 * Keeps digest texts that don't fit in place on the heap and counts them process-wide; a move
 * hands a block over without raising the count.
 */
#include "internal/lists/hash_text.h"

#include <atomic>
#include <ostream>
#include <utility>

namespace tf {
namespace {

std::atomic<size_t> texts_on_heap{0};

}  // namespace

HashText& HashText::operator=(const HashText& other) {
  if (this != &other) {
    // Copied first, so a throwing allocation leaves the old text intact.
    HashText copy(other);
    *this = std::move(copy);
  }
  return *this;
}

HashText& HashText::operator=(HashText&& other) noexcept {
  if (this != &other) {
    if (OnHeap()) FreeHeap();
    std::memcpy(bytes_, other.bytes_, kInline);
    // The block now belongs here; the emptied source won't free it again.
    std::memset(other.bytes_, 0, kInline);
  }
  return *this;
}

bool HashText::AnyOnHeap() noexcept { return texts_on_heap.load(std::memory_order_relaxed) != 0; }

void HashText::PutOnHeap(std::string_view text) {
  char* heap = new char[text.size()];
  std::memcpy(heap, text.data(), text.size());
  const size_t size = text.size();
  // bytes_[0] is still zero from the empty state; OnHeap tests both bytes.
  bytes_[1] = kHeapMark;
  std::memcpy(bytes_ + kHeapPointer, &heap, sizeof heap);
  std::memcpy(bytes_ + kHeapSize, &size, sizeof size);
  texts_on_heap.fetch_add(1, std::memory_order_relaxed);
}

void HashText::FreeHeap() noexcept {
  delete[] HeapData();
  std::memset(bytes_, 0, kInline);
  texts_on_heap.fetch_sub(1, std::memory_order_relaxed);
}

std::ostream& operator<<(std::ostream& out, const HashText& hash) {
  return out << '"' << hash.view() << '"';
}

}  // namespace tf
