/*
 * Keeps a free list of chunks under one mutex: taking pops the most recently returned chunk and
 * resets its size, giving pushes it back and wakes one waiter.
 */
#include "internal/download/chunk_pool.h"

namespace tf {

ChunkPool::ChunkPool(size_t count, size_t capacity) : capacity_(capacity) {
  for (size_t i = 0; i < count; ++i) {
    auto chunk = std::make_unique<Chunk>();
    chunk->bytes = std::make_unique_for_overwrite<uint8_t[]>(capacity);
    // The free list borrows; all_ owns every chunk for the pool's whole life.
    free_.push_back(chunk.get());
    all_.push_back(std::move(chunk));
  }
}

Chunk* ChunkPool::Take() {
  std::unique_lock lock(mutex_);
  available_.wait(lock, [this] { return !free_.empty(); });
  Chunk* chunk = free_.back();
  free_.pop_back();
  chunk->size = 0;
  return chunk;
}

Chunk* ChunkPool::TryTake() {
  std::lock_guard lock(mutex_);
  if (free_.empty()) return nullptr;
  Chunk* chunk = free_.back();
  free_.pop_back();
  chunk->size = 0;
  return chunk;
}

void ChunkPool::Give(Chunk* chunk) {
  {
    std::lock_guard lock(mutex_);
    free_.push_back(chunk);
  }
  available_.notify_one();
}

}  // namespace tf
