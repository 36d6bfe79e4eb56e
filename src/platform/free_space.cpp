/*
 * Answers from a test's source while one is set, otherwise from the platform.
 */
#include "platform/free_space.h"

#include <atomic>

#include "platform/free_space_testing.h"

namespace tf::platform {
namespace {

std::atomic<FreeSpaceSource> g_source{nullptr};

}  // namespace

Result<int64_t> FreeSpace(const std::string& path) {
  // Loaded once, so the pointer checked is the pointer called.
  const FreeSpaceSource source = g_source.load();
  return source != nullptr ? source(path) : SystemFreeSpace(path);
}

void SetFreeSpaceSourceForTesting(FreeSpaceSource source) { g_source.store(source); }

}  // namespace tf::platform
