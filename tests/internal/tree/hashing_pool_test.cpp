/*
 * Checks that the pool makes the caller of Run wait once all slots are taken, two for a pool built
 * with 1, and that a slot comes back even when its task throws.
 */
#include "internal/tree/hashing_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <stdexcept>

#include "test_support.h"

namespace tf {
namespace {

using namespace std::chrono_literals;
using tf::testing::ScopedRecordingLogger;

TEST(HashingPoolTest, TheCallerWaitsWhileAllSlotsAreTaken) {
  ScopedRecordingLogger log;
  HashingPool pool(1);
  ASSERT_EQ(pool.limit(), 2);
  std::latch release(1);
  std::atomic<int> finished{0};
  for (int i = 0; i < 2; ++i) {
    pool.Run([&] {
      release.wait();
      ++finished;
    });
  }
  // A third task needs a slot; the caller blocks until a task ends.
  auto third = std::async(std::launch::async, [&] { pool.Run([&] { ++finished; }); });
  // The timeout is the expected result: both slots wait on the latch, so the third Run can't
  // return before count_down.
  EXPECT_EQ(third.wait_for(100ms), std::future_status::timeout);
  release.count_down();
  EXPECT_EQ(third.wait_for(10s), std::future_status::ready);
  pool.WaitAll();
  EXPECT_EQ(finished.load(), 3);
}

TEST(HashingPoolTest, WaitAllReturnsAtOnceWhenNothingRuns) {
  ScopedRecordingLogger log;
  HashingPool pool(2);
  pool.WaitAll();
  EXPECT_EQ(log->Count("system check"), 1u);
}

TEST(HashingPoolTest, ATaskThatThrowsStillGivesItsSlotBack) {
  ScopedRecordingLogger log;
  HashingPool pool(1);
  // Ten throws against two slots: if a throw kept its slot, the third Run would block forever.
  for (int i = 0; i < 10; ++i) pool.Run([] { throw std::runtime_error("boom"); });
  std::atomic<int> ran{0};
  pool.Run([&] { ++ran; });
  pool.WaitAll();
  EXPECT_EQ(ran.load(), 1);
}

}  // namespace
}  // namespace tf
