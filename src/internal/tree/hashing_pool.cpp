#include "internal/tree/hashing_pool.h"

#include <chrono>

#include "log/logger.h"
#include "platform/cpu_count.h"

namespace tf {

HashingPool::HashingPool(int processors)
    : limit_(2 * (processors >= 1 ? processors : platform::ProcessorCount())) {
  log::InternalLog().Info("system check", {log::Int("cpu-cores", limit_ / 2),
                                           log::Int("spawning threads", limit_)});
}

HashingPool::~HashingPool() {
  WaitAll();
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (auto& worker : workers_) worker.join();
}

void HashingPool::Run(Task task) {
  std::unique_lock lock(mutex_);
  while (taken_ >= limit_) {
    if (!queue_.empty()) {
      RunQueuedTask(lock);
    } else {
      slot_free_.wait(lock);
    }
  }
  ++taken_;
  queue_.push_back(std::move(task));
  queued_.store(queue_.size(), std::memory_order_relaxed);
  if (idle_workers_ > 0) {
    lock.unlock();
    work_ready_.notify_one();
  } else if (static_cast<int>(workers_.size()) < limit_ / 2 - 1) {
    workers_.emplace_back([this] { WorkerLoop(); });
  }
  // Otherwise every worker is busy; the task waits for the next free one,
  // or for the caller to run it.
}

void HashingPool::WaitAll() {
  std::unique_lock lock(mutex_);
  while (taken_ > 0) {
    if (!queue_.empty()) {
      RunQueuedTask(lock);
    } else {
      slot_free_.wait(lock);
    }
  }
}

void HashingPool::RunQueuedTask(std::unique_lock<std::mutex>& lock) {
  Task task = std::move(queue_.front());
  queue_.pop_front();
  queued_.store(queue_.size(), std::memory_order_relaxed);
  lock.unlock();
  try {
    task();
  } catch (...) {
    // A task that throws (out of memory) has failed like any other failed
    // file; its slot must still come back or the walk stalls.
  }
  task = nullptr;
  lock.lock();
  --taken_;
  slot_free_.notify_one();
}

void HashingPool::WorkerLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!queue_.empty()) {
      RunQueuedTask(lock);
      continue;
    }
    if (stopping_) return;
    // The caller refills the queue as soon as its own task ends; waiting
    // that long awake is far cheaper than sleeping and being woken.
    lock.unlock();
    const bool found = SpinForWork();
    lock.lock();
    if (found) continue;
    if (!queue_.empty() || stopping_) continue;
    ++idle_workers_;
    work_ready_.wait(lock, [this] { return !queue_.empty() || stopping_; });
    --idle_workers_;
  }
}

bool HashingPool::SpinForWork() const {
  // About the time it takes to hash one small file.
  constexpr auto kSpin = std::chrono::microseconds(30);
  const auto deadline = std::chrono::steady_clock::now() + kSpin;
  do {
    for (int i = 0; i < 16; ++i) {
      if (queued_.load(std::memory_order_relaxed) > 0) return true;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

}  // namespace tf
