// The bytes of a text, for the hashing and signing calls that take bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace tf {

inline std::span<const uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace tf
