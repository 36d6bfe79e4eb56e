/*
 * Repeats an operation that fails because a file is held open, with growing waits, and finally
 * adds the holders to the error. The attempt can run several times, so it must bear repeating
 * after a failure.
 */
#include "platform/held_files.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/held_files_testing.h"

namespace tf::platform {
namespace {

constexpr std::chrono::milliseconds kFirstWait{10};
constexpr std::chrono::milliseconds kAllWaits{2000};

std::atomic<HeldFileSleep> g_sleep{nullptr};

void Sleep(std::chrono::milliseconds wait) {
  if (const HeldFileSleep sleep = g_sleep.load()) return sleep(wait);
  std::this_thread::sleep_for(wait);
}

}  // namespace

Status RetryWhileHeld(const std::vector<std::string>& paths, const std::function<Status()>& attempt) {
  Status outcome = attempt();
  std::chrono::milliseconds waited{0};
  for (auto wait = kFirstWait; !outcome && IsHeldOpen(outcome.error()) && waited < kAllWaits;
       wait *= 2) {
    // The waits run 10, 20, 40 ... 640 ms, 1270 in all; the next, 1280, is cut to 730 to end at
    // exactly 2000, after at most nine attempts.
    wait = std::min(wait, kAllWaits - waited);
    Sleep(wait);
    waited += wait;
    outcome = attempt();
  }
  if (!outcome && IsHeldOpen(outcome.error())) outcome.error().holders = FileHolders(paths);
  return outcome;
}

void SetHeldFileSleepForTesting(HeldFileSleep sleep) { g_sleep.store(sleep); }

}  // namespace tf::platform
