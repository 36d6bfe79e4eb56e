// The caller's side of a download batch: the transfers in the order in
// which they finished their request phase, each one's result once it
// ended, and the retries decided meanwhile. The transfer thread writes
// here, the caller reads; a result is published once and never changes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/download/download_job.h"

namespace tf {

/// A transfer failed transiently and will be tried again.
struct RetryNotice {
  size_t index = 0;  // into `jobs`
  int attempt = 0;   // the attempt about to start: 2 for the first retry
  std::string reason;
  std::chrono::milliseconds wait{0};
};

class ResultBoard {
 public:
  using RetryObserver = std::function<void(const RetryNotice&)>;

  /// A board for `count` transfers; `on_retry` runs on the caller's thread,
  /// from within NextStarted() and WaitEnded().
  ResultBoard(size_t count, RetryObserver on_retry);
  ResultBoard(const ResultBoard&) = delete;
  ResultBoard& operator=(const ResultBoard&) = delete;

  // Transfer thread. Thread-safe.
  /// REQUIRES: once per transfer, before its result.
  void ReportStarted(size_t index);
  /// REQUIRES: once per transfer, after ReportStarted.
  void Publish(size_t index, TransferResult result);
  void NoteRetry(RetryNotice notice);

  // Caller.
  /// The next transfer to finish its request phase, blocking until there
  /// is one; nothing once all were handed out.
  std::optional<size_t> NextStarted();
  /// Blocks until transfer `index` has its result.
  const TransferResult& WaitEnded(size_t index);

 private:
  void DeliverRetryNotices(std::unique_lock<std::mutex>& lock);

  RetryObserver on_retry_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<size_t> started_order_;
  size_t handed_out_ = 0;
  const size_t count_;
  std::vector<std::optional<TransferResult>> results_;
  std::vector<RetryNotice> retry_notices_;
};

}  // namespace tf
