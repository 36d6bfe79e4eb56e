// The key bytes of a list, stored back to back in a few large blocks.
//
// Keys are stored once and never moved or freed one by one: a stored key
// stays valid until the arena goes, and the arena goes in one call per
// block. A key that leaves its list leaves its bytes behind, which costs
// little because lists live no longer than one command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/page_buffer.h"

namespace tf {

class KeyArena {
 public:
  KeyArena() = default;
  KeyArena(KeyArena&& other) noexcept
      : blocks_(std::move(other.blocks_)),
        cursor_(std::exchange(other.cursor_, nullptr)),
        limit_(std::exchange(other.limit_, nullptr)) {}
  KeyArena& operator=(KeyArena&& other) noexcept {
    blocks_ = std::move(other.blocks_);
    other.blocks_.clear();
    cursor_ = std::exchange(other.cursor_, nullptr);
    limit_ = std::exchange(other.limit_, nullptr);
    return *this;
  }
  KeyArena(const KeyArena&) = delete;
  KeyArena& operator=(const KeyArena&) = delete;

  /// Copies `key` into the arena; the copy lives as long as the arena.
  std::string_view Store(std::string_view key) {
    if (key.size() > static_cast<size_t>(limit_ - cursor_)) Reserve(key.size());
    if (key.empty()) return {};
    char* at = reinterpret_cast<char*>(cursor_);
    std::memcpy(at, key.data(), key.size());
    cursor_ += key.size();
    return {at, key.size()};
  }

  /// Gives back the bytes of `key`, the key stored last, to the next one
  /// stored: for a key stored before it was known to be new.
  void TakeBack(std::string_view key) {
    if (!key.empty() && reinterpret_cast<const uint8_t*>(key.data()) + key.size() == cursor_) {
      cursor_ -= key.size();
    }
  }

  /// Makes room for `bytes` more key bytes in one block, so that storing
  /// that many allocates nothing more. Throws std::bad_alloc.
  void Reserve(size_t bytes);

 private:
  std::vector<platform::PageBuffer> blocks_;
  uint8_t* cursor_ = nullptr;
  uint8_t* limit_ = nullptr;
};

}  // namespace tf
