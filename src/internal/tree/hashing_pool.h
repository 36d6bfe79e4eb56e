// The hashing pool: at most L = 2 x P hashing tasks at once (P = processors
// the process may run on), which also bounds how far the caller may run
// ahead of finished work.
//
// Handing a task to a sleeping thread costs a wake-up and a context switch,
// which for small files costs more than hashing them. So P - 1 workers and
// the caller hash, one per processor: the caller queues tasks while slots
// are free and, instead of sleeping while every slot is taken, runs a
// queued task itself. The queue keeps about P tasks in hand, so workers
// rarely find it empty and have to be woken.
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

  /// Takes a slot and queues `task`. While all L slots are taken, the
  /// caller runs queued tasks itself, or sleeps when none is queued. A slot
  /// is given back when its task has ended, whichever way it ends, so at
  /// most L tasks are queued or running at any time.
  void Run(Task task);

  /// Returns once no slot is taken (at once when none is); runs queued
  /// tasks on the calling thread meanwhile.
  void WaitAll();

 private:
  void WorkerLoop();
  // Runs the front task of the queue with the lock released, then gives
  // its slot back. REQUIRES: lock held, queue not empty.
  void RunQueuedTask(std::unique_lock<std::mutex>& lock);

  const int limit_;
  std::mutex mutex_;
  std::condition_variable slot_free_;   // the caller waits here (Run, WaitAll)
  std::condition_variable work_ready_;  // idle workers wait here
  std::deque<Task> queue_;
  int taken_ = 0;
  int idle_workers_ = 0;
  bool stopping_ = false;
  // Started on demand, up to P - 1, so a call that hashes nothing starts
  // no thread.
  std::vector<std::thread> workers_;
};

}  // namespace tf
