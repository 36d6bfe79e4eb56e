#include "platform/page_buffer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

namespace tf::platform {
namespace {

constexpr size_t kMiB = size_t{1} << 20;

#ifdef __linux__
// Resident bytes of this process.
size_t ResidentBytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  long pages = 0, resident = 0;
  if (f != nullptr) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<size_t>(resident) * 4096;
}
#endif

// Backing pages ahead of a filler must neither change what was written
// nor back more than was asked for (a length read from a file may lie).
TEST(PageBuffer, PopulateBesideKeepsTheBytesAndBacksNoMoreThanAsked) {
  const size_t buffer_bytes = 64 * kMiB;
  const struct {
    size_t asked;
    size_t most_backed;
  } cases[] = {
      {0, 0},
      {2 * kMiB, 0},  // too small to be worth a thread
      {24 * kMiB, 24 * kMiB},
      {size_t{1} << 30, buffer_bytes},  // past the end: the buffer only
  };
  for (const auto& c : cases) {
    auto buffer = PageBuffer::Reserve(buffer_bytes);
    ASSERT_TRUE(buffer);
    std::memset(buffer->data(), 0xAB, 4096);
    buffer->data()[buffer_bytes - 1] = 0x5A;
#ifdef __linux__
    const size_t before = ResidentBytes();
#endif
    {
      const auto backing = buffer->PopulateBeside(c.asked);
    }
#ifdef __linux__
    const size_t backed = ResidentBytes() - before;
    // Pages already written, and huge pages at the ends, blur the count.
    EXPECT_LE(backed, c.most_backed + 4 * kMiB) << c.asked;
    if (c.most_backed > 0) {
      EXPECT_GE(backed + 4 * kMiB, c.most_backed) << c.asked;
    }
#endif
    EXPECT_EQ(buffer->data()[0], 0xABu) << c.asked;
    EXPECT_EQ(buffer->data()[4095], 0xABu) << c.asked;
    EXPECT_EQ(buffer->data()[4096], 0u) << c.asked;
    EXPECT_EQ(buffer->data()[buffer_bytes / 2], 0u) << c.asked;
    EXPECT_EQ(buffer->data()[buffer_bytes - 1], 0x5Au) << c.asked;
  }
}

}  // namespace
}  // namespace tf::platform
