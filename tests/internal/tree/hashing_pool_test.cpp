/*
 * Runs numbered tasks through a HashingPool and checks how RunAll spreads them over threads.
 * Numbered builds the source that RunAll draws tasks from, and the task bodies leave their results
 * in variables captured by reference. Those are read after RunAll has returned, so the checks need
 * no further waiting.
 */
#include "internal/tree/hashing_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "test_support.h"

namespace tf {
namespace {

using namespace std::chrono_literals;
using tf::testing::ScopedRecordingLogger;

// A source of `count` numbered tasks; each runs `body` with its number.
HashingPool::TaskSource Numbered(int count, std::function<void(int)> body) {
  // The count lives behind a shared pointer so that copies of the source go on from one number. It
  // is a plain int, so calls to the source must not overlap.
  auto next = std::make_shared<int>(0);
  return [=]() -> std::optional<HashingPool::Task> {
    if (*next == count) return std::nullopt;
    const int n = (*next)++;
    return [=] { body(n); };
  };
}

TEST(HashingPoolTest, RunsEveryTaskOnceWithAtMostOneTaskPerProcessor) {
  for (int processors : {1, 3}) {
    ScopedRecordingLogger log;
    HashingPool pool(processors);
    EXPECT_EQ(pool.limit(), 2 * processors);
    std::atomic<int> runs[60] = {};
    std::atomic<int> running{0}, most{0};
    pool.RunAll(Numbered(60, [&](int n) {
      const int now = ++running;
      // A failed exchange reloads seen: with now 3 and seen 1, another thread storing 2 makes this
      // one retry against 2, while a stored 3 ends the loop.
      for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
      }
      // Keeps tasks overlapping, so that too many at once would show in most.
      std::this_thread::sleep_for(1ms);
      --running;
      ++runs[n];
    }));
    for (int n = 0; n < 60; ++n) EXPECT_EQ(runs[n].load(), 1) << n;
    EXPECT_LE(most.load(), processors);
    EXPECT_EQ(log->Count("system check"), 1u);
  }
}

// A task that takes long (a large file) holds up only its own thread: the
// others take every later task meanwhile, down to the last one.
TEST(HashingPoolTest, ALongTaskDoesNotHoldUpTheOthers) {
  ScopedRecordingLogger log;
  HashingPool pool(2);
  std::promise<void> last_ran;
  const std::shared_future<void> last_ran_seen = last_ran.get_future().share();
  std::atomic<bool> waited_out{false};
  auto run = std::async(std::launch::async, [&] {
    pool.RunAll(Numbered(20, [&](int n) {
      // Task 0 holds its thread until task 19 has run, which needs the other thread to take
      // everything between.
      if (n == 0) waited_out = last_ran_seen.wait_for(10s) == std::future_status::timeout;
      if (n == 19) last_ran.set_value();
    }));
  });
  ASSERT_EQ(run.wait_for(20s), std::future_status::ready);
  EXPECT_FALSE(waited_out.load());
}

TEST(HashingPoolTest, ATaskThatThrowsDoesNotStopTheOthers) {
  ScopedRecordingLogger log;
  HashingPool pool(2);
  std::atomic<int> ran{0};
  pool.RunAll(Numbered(10, [&](int n) {
    if (n % 2 == 0) throw std::runtime_error("boom");
    ++ran;
  }));
  EXPECT_EQ(ran.load(), 5);
}

TEST(HashingPoolTest, NothingToRunReturnsAtOnce) {
  ScopedRecordingLogger log;
  HashingPool pool(2);
  pool.RunAll([] { return std::optional<HashingPool::Task>(); });
  EXPECT_EQ(log->Count("system check"), 1u);
}

}  // namespace
}  // namespace tf
