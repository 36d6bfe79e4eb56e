#include "internal/tree/hashing_pool.h"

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
    ++idle_workers_;
    work_ready_.wait(lock, [this] { return !queue_.empty() || stopping_; });
    --idle_workers_;
  }
}

}  // namespace tf
