#include "platform/name_upcase.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "base/utf8.h"

namespace tf::platform {
namespace {

// Letters from `first` on, `count` of them `stride` apart, each upper-cased
// by adding `delta`.
struct UpcaseRun {
  uint16_t first;
  uint16_t count;
  uint16_t stride;
  int32_t delta;
};

constexpr UpcaseRun kRuns[] = {
#include "platform/name_upcase_table.inc"
};

char32_t Upcase(char32_t c) {
  if (c > 0xFFFF) return c;
  // The last run starting at or before `c`.
  const auto after = std::upper_bound(std::begin(kRuns), std::end(kRuns), c,
                                      [](char32_t v, const UpcaseRun& run) { return v < run.first; });
  if (after == std::begin(kRuns)) return c;
  const UpcaseRun& run = *std::prev(after);
  const char32_t offset = c - run.first;
  if (offset % run.stride != 0 || offset / run.stride >= run.count) return c;
  return static_cast<char32_t>(static_cast<int32_t>(c) + run.delta);
}

}  // namespace

std::string UpcaseNamePortable(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  while (!name.empty()) {
    const auto [c, length] = utf8::Decode(name);
    if (length == 0) {
      out += name.front();
      name.remove_prefix(1);
      continue;
    }
    utf8::Append(out, Upcase(c));
    name.remove_prefix(length);
  }
  return out;
}

}  // namespace tf::platform
