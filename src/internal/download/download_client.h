// Runs a batch of downloads on libcurl's multi interface: one thread moves
// the bytes of up to W transfers at once over shared, reused connections,
// and a file stage (file_stage.h) stores and verifies them.
//
// A transfer that fails transiently (http/retry_rules.h) waits and is tried
// again while the others go on; W counts transfers in flight, not waiting
// ones. A retry after a cut body asks for the rest of it when the server
// allows (resume_point.h), else takes the whole body again; either way the
// file is put in place only once the whole body verified.
//
// The caller takes the transfers in the order in which they finished their
// request phase (response headers in, destination being prepared) and
// waits for the end of each in that order:
//
//   DownloadClient client(jobs, workers);
//   while (auto i = client.NextStarted()) {
//     const TransferResult& r = client.WaitEnded(*i);
//     ...
//   }
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/download/chunk_pool.h"
#include "internal/download/download_job.h"
#include "internal/download/file_stage.h"
#include "internal/download/transfer_state.h"
#include "internal/http/retry_policy.h"

namespace tf {

/// A transfer failed transiently and will be tried again.
struct RetryNotice {
  size_t index = 0;  // into `jobs`
  int attempt = 0;   // the attempt about to start: 2 for the first retry
  std::string reason;
  std::chrono::milliseconds wait{0};
};

class DownloadClient {
 public:
  using RetryObserver = std::function<void(const RetryNotice&)>;

  /// Starts the batch: `workers` transfers at a time, all of them when
  /// `workers` is below 1. Requests for the same destination never
  /// overlap: a later one starts only after the earlier one has ended.
  /// `on_retry` learns of every retry, on the caller's thread, from
  /// within NextStarted() and WaitEnded().
  DownloadClient(const std::vector<DownloadJob>& jobs, int32_t workers,
                 http::RetryPolicy retry = http::kSingleAttempt, RetryObserver on_retry = {});
  /// Waits for every transfer to end. REQUIRES: all were taken with
  /// NextStarted (the batch runs to its end either way).
  ~DownloadClient();
  DownloadClient(const DownloadClient&) = delete;
  DownloadClient& operator=(const DownloadClient&) = delete;

  /// The index (into `jobs`) of the next transfer to finish its request
  /// phase, blocking until there is one; nothing once all were handed out.
  std::optional<size_t> NextStarted();

  /// Blocks until transfer `index` has ended and gives its result.
  const TransferResult& WaitEnded(size_t index);

 private:
  struct Slot;

  void TransferLoop();
  bool Start(TransferState& t);  // false: it failed at once
  void FailWithoutRequest(TransferState& t, Error error);
  void ReportStarted(TransferState& t);
  void BeginBody(Slot& slot);
  void Receive(Slot& slot, const char* data, size_t size);
  bool Done(Slot& slot, int result);  // false: it waits for a retry
  void ScheduleRetry(TransferState& t, const Error& error,
                     const std::optional<std::string>& retry_after);
  TransferState* TakeDueRetry(std::chrono::steady_clock::time_point now);
  std::chrono::milliseconds UntilNextRetry(std::chrono::steady_clock::time_point now) const;
  std::vector<Slot*> StalledSlots();
  void DeliverRetryNotices(std::unique_lock<std::mutex>& lock);
  Chunk* TakeChunk();
  void PostChunk(Slot& slot);
  void HoldBackBusy();
  void ResumeDrained();
  void OnEnded(TransferState& t);

  static size_t OnBody(char* data, size_t size, size_t count, void* user);
  static size_t OnHeader(char* data, size_t size, size_t count, void* user);

  std::unique_ptr<TransferState[]> transfers_;
  size_t count_ = 0;
  size_t limit_ = 0;
  const http::RetryPolicy retry_;
  RetryObserver on_retry_;

  // Caller side.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<size_t> started_order_;
  size_t handed_out_ = 0;
  std::vector<RetryNotice> retry_notices_;

  // Transfer thread.
  void* multi_ = nullptr;  // CURLM*
  std::vector<std::unique_ptr<Slot>> slots_;
  std::vector<Slot*> free_slots_;
  std::vector<TransferState*> waiting_;  // for their retry time

  ChunkPool pool_;
  std::unique_ptr<FileStage> file_stage_;
  std::thread thread_;
};

}  // namespace tf
