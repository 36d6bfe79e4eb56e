// Counters of a long piece of work (hashing a tree, downloading a batch)
// that the workers advance and a progress display reads while they run.
// Only counts cross between them, each on its own: a reader may see one
// counter a step ahead of another, which a progress line can bear.
#pragma once

#include <atomic>
#include <cstdint>

namespace tf {

struct WorkCounters {
  // The workers' counts and the walk's totals on cache lines of their own:
  // the walker adds to files_total while the workers add what they did.
  alignas(64) std::atomic<int64_t> files_done{0};
  std::atomic<int64_t> bytes_done{0};
  alignas(64) std::atomic<int64_t> files_total{0};
  /// 0 when the total is not known.
  std::atomic<int64_t> bytes_total{0};
  /// False while files_total still grows (a walk under way).
  std::atomic<bool> totals_known{false};

  void AddDone(int64_t files, int64_t bytes) {
    files_done.fetch_add(files, std::memory_order_relaxed);
    bytes_done.fetch_add(bytes, std::memory_order_relaxed);
  }
};

}  // namespace tf
