#include "platform/bulk_heap.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tf::platform {
namespace {

constexpr size_t kBurstBytes = size_t{64} << 20;
constexpr size_t kBlockBytes = 1000;  // beyond glibc's fast bins

#if defined(__GLIBC__)
[[maybe_unused]] size_t HeapBytes() { return mallinfo2().arena; }
#endif

std::vector<char*> AllocateBlocks(size_t total) {
  std::vector<char*> blocks;
  blocks.reserve((total + kBlockBytes - 1) / kBlockBytes);
  for (size_t done = 0; done < total; done += kBlockBytes) {
    auto* block = static_cast<char*>(std::malloc(kBlockBytes));
    EXPECT_NE(block, nullptr);
    std::memset(block, static_cast<int>(done & 0xff), kBlockBytes);
    blocks.push_back(block);
  }
  return blocks;
}

// In allocation order: the blocks freed first stay cached by the
// allocator, and those are then the lowest ones rather than the ones that
// would keep the rest from joining the free top of the heap.
void FreeBlocks(std::vector<char*>& blocks) {
  for (char* block : blocks) std::free(block);
  blocks.clear();
}

// The scope grows the heap up front for the burst, and once it ends the
// heap is trimmed again as usual: a list loaded and dropped must not leave
// its memory with the process for good.
TEST(BulkAllocationScopeTest, GrowsTheHeapForTheBurstAndTrimsItAfterwards) {
#if !defined(__GLIBC__) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the heap is only prepared with glibc's own allocator";
#else
  const size_t before = HeapBytes();
  std::vector<char*> blocks;
  {
    const BulkAllocationScope scope(kBurstBytes);
    EXPECT_GE(HeapBytes(), before + kBurstBytes);
    blocks = AllocateBlocks(kBurstBytes / 2);
  }
  for (size_t i = 0; i < blocks.size(); ++i) {
    ASSERT_EQ(blocks[i][kBlockBytes - 1], static_cast<char>((i * kBlockBytes) & 0xff));
  }
  FreeBlocks(blocks);
  EXPECT_LT(HeapBytes(), before + kBurstBytes / 4);
#endif
}

TEST(BulkAllocationScopeTest, SmallBurstsAndOverlappingScopesLeaveAllocationWorking) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      const BulkAllocationScope scope(t % 2 == 0 ? 1024 : kBurstBytes);
      auto blocks = AllocateBlocks(size_t{4} << 20);
      FreeBlocks(blocks);
    });
  }
  for (auto& thread : threads) thread.join();
  auto blocks = AllocateBlocks(size_t{1} << 20);
  FreeBlocks(blocks);
}

}  // namespace
}  // namespace tf::platform
