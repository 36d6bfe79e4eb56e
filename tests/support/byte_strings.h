// Bytes for tests that need many of them: random or seeded content of a
// given size, and a text seen as bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <string_view>

namespace tf::testing {

inline std::string RandomBytes(size_t size, std::mt19937& random) {
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

/// Distinct, incompressible-looking bytes per `seed` (a file and its
/// version, say): the same seed always gives the same bytes.
inline std::string SeededBytes(const std::string& seed, size_t size) {
  std::string out(size, '\0');
  uint64_t state = std::hash<std::string>{}(seed) | 1;
  for (char& c : out) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    c = static_cast<char>(state >> 56);
  }
  return out;
}

inline std::span<const std::byte> AsBytes(std::string_view text) {
  return std::as_bytes(std::span(text.data(), text.size()));
}

}  // namespace tf::testing
