// Tying the tool to other processes and to the end of its own life.
#pragma once

#include <cstdint>
#include <string>

#include "quit_queue.h"

namespace tf {

/// Waits, without a time limit, until process `pid` has ended; returns at
/// once when it does not exist or can't be watched. Always true.
bool WaitForPid(int32_t pid);

/// Starts the program at `path` with no arguments, without waiting, its
/// standard streams on the null device.
void startProcess(const std::string& path);

/// Waits for a notice on `quit`; an interrupt or terminate signal arriving
/// meanwhile posts one.
void awaitTermination(QuitQueue& quit);

}  // namespace tf
