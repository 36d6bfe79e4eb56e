// Test seams of the list-key hash (key_hash.h).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace tf::testing {

/// Bytes of the secret key of the list-key hash.
inline constexpr size_t kListKeyHashKeyBytes = 16;
using ListKeyHashKey = std::array<uint8_t, kListKeyHashKeyBytes>;

/// SipHash-2-4 of `key` under `hash_key`, as ListKeyHash64 computes it
/// (ListKeyHash is its low 32 bits), so a test can make keys that collide
/// for a key it knows.
uint64_t ListKeyHashWith(const ListKeyHashKey& hash_key, std::string_view key);

/// While alive, ListKeyHash and ListKeyHash64 use `hash_key` (a key an
/// attacker would know), or ListKeyHash gives what `hash` gives instead.
/// Lists made before must not be used while it lives, nor lists made while
/// it lives after it is gone.
class ScopedListKeyHash {
 public:
  explicit ScopedListKeyHash(const ListKeyHashKey& hash_key);
  explicit ScopedListKeyHash(uint32_t (*hash)(std::string_view));
  ~ScopedListKeyHash();
  ScopedListKeyHash(const ScopedListKeyHash&) = delete;
  ScopedListKeyHash& operator=(const ScopedListKeyHash&) = delete;

 private:
  ListKeyHashKey saved_key_;
  uint32_t (*saved_hash_)(std::string_view);
};

}  // namespace tf::testing
