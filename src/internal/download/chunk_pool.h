// Fixed-size buffers that carry body bytes from the transfer thread to the
// file stage. The pool is bounded, so a file stage that falls behind makes
// the transfer thread wait (and TCP slows the server) instead of piling up
// memory.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace tf {

struct Chunk {
  std::unique_ptr<uint8_t[]> bytes;
  size_t size = 0;
};

class ChunkPool {
 public:
  ChunkPool(size_t count, size_t capacity);
  ChunkPool(const ChunkPool&) = delete;
  ChunkPool& operator=(const ChunkPool&) = delete;

  size_t capacity() const { return capacity_; }
  size_t count() const { return all_.size(); }
  /// An empty chunk; blocks while every chunk is in use. Thread-safe.
  Chunk* Take();
  /// An empty chunk, or nullptr when every chunk is in use. Thread-safe.
  Chunk* TryTake();
  /// Gives a chunk back. Thread-safe.
  void Give(Chunk* chunk);

 private:
  const size_t capacity_;
  std::vector<std::unique_ptr<Chunk>> all_;
  std::mutex mutex_;
  std::condition_variable available_;
  std::vector<Chunk*> free_;
};

}  // namespace tf
