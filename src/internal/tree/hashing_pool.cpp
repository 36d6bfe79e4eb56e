#include "internal/tree/hashing_pool.h"

#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "log/logger.h"
#include "platform/cpu_count.h"

namespace tf {

HashingPool::HashingPool(int processors)
    : limit_(2 * (processors >= 1 ? processors : platform::ProcessorCount())) {
  log::InternalLog().Info("system check", {log::Int("cpu-cores", limit_ / 2),
                                           log::Int("spawning threads", limit_)});
}

void HashingPool::RunAll(const TaskSource& next) {
  std::mutex turn;
  std::vector<std::thread> workers;
  const size_t most_workers = static_cast<size_t>(limit_ / 2 - 1);
  // Each thread's loop. The caller starts the workers once there is a
  // first task, so a call that hashes nothing starts no thread.
  std::function<void(bool)> work = [&](bool caller) {
    for (;;) {
      std::optional<Task> task;
      {
        std::lock_guard lock(turn);
        task = next();
      }
      if (!task) return;
      if (caller && workers.empty()) {
        try {
          while (workers.size() < most_workers) workers.emplace_back([&work] { work(false); });
        } catch (const std::system_error&) {
          // No more threads to be had: the ones running do the work.
        }
      }
      try {
        (*task)();
      } catch (...) {
        // Out of memory while hashing one file; the next may fare better.
      }
    }
  };
  work(true);
  for (std::thread& worker : workers) worker.join();
}

}  // namespace tf
