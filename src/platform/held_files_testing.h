// Tests: the waits between retries of a file held open.
#pragma once

#include <atomic>
#include <chrono>

namespace tf::platform {

using HeldFileSleep = void (*)(std::chrono::milliseconds);

/// Called instead of sleeping before each retry; nullptr restores sleeping.
void SetHeldFileSleepForTesting(HeldFileSleep sleep);

}  // namespace tf::platform
