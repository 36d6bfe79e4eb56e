// List keys made to collide, for the tests and benchmarks of FileList's
// bound on lookups.
//
//   auto keys = crafted_keys::CollidingUnderStdHash(400000);
//   // every key has the same std::hash<std::string_view> (libstdc++, 64-bit)
//
// The hash FileList used before it had a per-process key was libstdc++'s
// std::hash<std::string_view>: a Murmur-style hash with a fixed seed whose
// every step can be undone. Each key here is two 8-byte blocks: the first
// is a counter, the second is computed backwards from a common target
// state, so all keys share the whole 64-bit hash and no search is needed.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace tf::crafted_keys {

namespace murmur {

inline constexpr uint64_t kMul = (uint64_t{0xc6a4a793} << 32) + 0x5bd1e995;
inline constexpr uint64_t kSeed = 0xc70f6907;  // libstdc++'s for std::hash

// x * kMul is undone by multiplying with its inverse modulo 2^64.
constexpr uint64_t Inverse(uint64_t odd) {
  uint64_t inverse = odd;  // right to 3 bits; each step doubles that
  for (int i = 0; i < 5; ++i) inverse *= 2 - odd * inverse;
  return inverse;
}
inline constexpr uint64_t kMulInverse = Inverse(kMul);

// v ^ (v >> 47) is its own inverse: the shift is more than half the width.
constexpr uint64_t ShiftMix(uint64_t v) { return v ^ (v >> 47); }

// What one 8-byte block adds to the state, and the block that adds `mixed`.
constexpr uint64_t MixBlock(uint64_t block) { return ShiftMix(block * kMul) * kMul; }
constexpr uint64_t UnmixBlock(uint64_t mixed) { return ShiftMix(mixed * kMulInverse) * kMulInverse; }

}  // namespace murmur

/// `count` distinct 16-byte keys that all share one std::hash value.
inline std::vector<std::string> CollidingUnderStdHash(size_t count) {
  using namespace murmur;
  constexpr uint64_t kTarget = 0x5eed5eed5eed5eedULL;  // the state after both blocks
  const uint64_t start = kSeed ^ (16 * kMul);
  std::vector<std::string> keys;
  keys.reserve(count);
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t first = 0x3030303030303030ULL + i;  // any distinct blocks
    const uint64_t after_first = (start ^ MixBlock(first)) * kMul;
    const uint64_t second = UnmixBlock((kTarget * kMulInverse) ^ after_first);
    std::string key(16, '\0');
    std::memcpy(key.data(), &first, 8);  // little-endian, as the hash loads it
    std::memcpy(key.data() + 8, &second, 8);
    keys.push_back(std::move(key));
  }
  return keys;
}

}  // namespace tf::crafted_keys
