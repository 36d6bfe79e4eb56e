#include "internal/download/result_board.h"

#include <cassert>
#include <utility>

namespace tf {

ResultBoard::ResultBoard(size_t count, RetryObserver on_retry)
    : on_retry_(std::move(on_retry)), count_(count), results_(count) {
  started_order_.reserve(count);
}

void ResultBoard::ReportStarted(size_t index) {
  {
    std::lock_guard lock(mutex_);
    started_order_.push_back(index);
  }
  changed_.notify_all();
}

void ResultBoard::Publish(size_t index, TransferResult result) {
  {
    std::lock_guard lock(mutex_);
    assert(!results_[index]);
    results_[index].emplace(std::move(result));
  }
  changed_.notify_all();
}

void ResultBoard::NoteRetry(RetryNotice notice) {
  {
    std::lock_guard lock(mutex_);
    retry_notices_.push_back(std::move(notice));
  }
  changed_.notify_all();
}

std::optional<size_t> ResultBoard::NextStarted() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] {
      return !retry_notices_.empty() || handed_out_ < started_order_.size() ||
             handed_out_ == count_;
    });
    if (!retry_notices_.empty()) {
      DeliverRetryNotices(lock);
      continue;
    }
    if (handed_out_ == count_) return std::nullopt;
    return started_order_[handed_out_++];
  }
}

const TransferResult& ResultBoard::WaitEnded(size_t index) {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return !retry_notices_.empty() || results_[index].has_value(); });
    // The result never changes once published, so the reference outlives
    // the lock.
    if (retry_notices_.empty()) return *results_[index];
    DeliverRetryNotices(lock);
  }
}

// Retries are told as they are decided, also while the caller waits for
// another transfer; the observer runs without the lock.
void ResultBoard::DeliverRetryNotices(std::unique_lock<std::mutex>& lock) {
  std::vector<RetryNotice> notices;
  notices.swap(retry_notices_);
  lock.unlock();
  if (on_retry_) {
    for (const RetryNotice& notice : notices) on_retry_(notice);
  }
  lock.lock();
}

}  // namespace tf
