// The hashing pool: runs hashing tasks on at most L = 2 x P worker threads
// (P = processors the process may run on) and bounds how far the caller
// may run ahead of finished work.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tf {

class HashingPool {
 public:
  using Task = std::move_only_function<void()>;

  /// Logs Info "system check" with "cpu-cores" (P) and "spawning threads"
  /// (L = 2 x P). `processors` < 1 means the process's processor count.
  explicit HashingPool(int processors = 0);
  /// Waits for all tasks, then stops the workers.
  ~HashingPool();
  HashingPool(const HashingPool&) = delete;
  HashingPool& operator=(const HashingPool&) = delete;

  int limit() const { return limit_; }

  /// Takes a slot (blocking while all L are taken) and hands `task` to a
  /// worker. The slot is given back when the task has ended, whichever
  /// way it ends, so at most L tasks are queued or running at any time.
  void Run(Task task);

  /// Returns once no slot is taken (at once when none is).
  void WaitAll();

 private:
  void WorkerLoop();

  const int limit_;
  std::mutex mutex_;
  std::condition_variable slot_free_;   // the caller waits here in Run
  std::condition_variable work_ready_;  // idle workers wait here
  std::condition_variable all_done_;    // WaitAll waits here
  std::deque<Task> queue_;
  int taken_ = 0;
  int idle_workers_ = 0;
  bool stopping_ = false;
  // Started on demand, up to limit_, so a call that hashes nothing starts
  // no thread.
  std::vector<std::thread> workers_;
};

}  // namespace tf
