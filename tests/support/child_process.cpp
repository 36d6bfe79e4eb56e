// The waiting both platforms share; the OS part is in the _posix and
// _win32 twins.
#include "child_process.h"

#include <thread>

namespace tf::testing {
namespace {
using Clock = std::chrono::steady_clock;

// Negative once the deadline has passed. The cast drops fractions, so 0.7 ms left counts as 0.
std::chrono::milliseconds Left(Clock::time_point until) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
}
}  // namespace

bool ChildProcess::WaitForOutput(std::string_view needle, std::chrono::milliseconds timeout) {
  const auto until = Clock::now() + timeout;
  while (true) {
    // Looks before collecting, so output that is already there counts even with no time left. The
    // whole text is searched, so a needle split over two reads is found.
    if (out_.find(needle) != std::string::npos || err_.find(needle) != std::string::npos) {
      return true;
    }
    const auto left = Left(until);
    if (left.count() <= 0 || !Collect(left)) return false;
  }
}

int ChildProcess::Wait(std::chrono::milliseconds timeout) {
  const auto until = Clock::now() + timeout;
  while (true) {
    const auto left = Left(until);
    if (left.count() <= 0) {
      Kill();
      return -1;
    }
    // Reading on until both streams end keeps the child from blocking on a full pipe.
    if (!Collect(left)) break;
  }
  Reap();
  return ExitCode(status_).value_or(-1);
}

std::optional<int> ChildProcess::WaitForExit(std::chrono::milliseconds timeout) {
  const auto until = Clock::now() + timeout;
  while (!HasEnded()) {
    if (Clock::now() >= until) return std::nullopt;
    // Short slices let HasEnded be asked often. Once both streams have ended Collect returns at
    // once, and the sleep keeps the loop from spinning.
    if (!Collect(std::chrono::milliseconds(20))) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  return status_;
}

}  // namespace tf::testing
