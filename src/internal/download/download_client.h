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
//
// Three threads share a batch, each owning its part: the transfer thread
// the network side of every transfer (Transfer) and of every running
// attempt (Slot), the file stage the file side (file_stage.h), and the
// caller the results once published (result_board.h). Only messages
// cross: tasks to the file stage, TransferEvents back, and the board.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "base/work_counters.h"
#include "internal/download/chunk_pool.h"
#include "internal/download/download_job.h"
#include "internal/download/file_stage.h"
#include "internal/download/result_board.h"
#include "internal/download/transfer_events.h"
#include "internal/http/retry_policy.h"

namespace tf {

class DownloadClient {
 public:
  using RetryObserver = ResultBoard::RetryObserver;

  /// Starts the batch: `workers` transfers at a time, all of them when
  /// `workers` is below 1. Requests for the same destination never
  /// overlap: a later one starts only after the earlier one has ended.
  /// `on_retry` learns of every retry, on the caller's thread, from
  /// within NextStarted() and WaitEnded().
  DownloadClient(const std::vector<DownloadJob>& jobs, int32_t workers,
                 http::RetryPolicy retry = http::kSingleAttempt, RetryObserver on_retry = {},
                 WorkCounters* progress = nullptr);
  /// Waits for every transfer to end. REQUIRES: all were taken with
  /// NextStarted (the batch runs to its end either way).
  ~DownloadClient();
  DownloadClient(const DownloadClient&) = delete;
  DownloadClient& operator=(const DownloadClient&) = delete;

  /// The index (into `jobs`) of the next transfer to finish its request
  /// phase, blocking until there is one; nothing once all were handed out.
  std::optional<size_t> NextStarted() { return board_.NextStarted(); }

  /// Blocks until transfer `index` has ended and gives its result.
  const TransferResult& WaitEnded(size_t index) { return board_.WaitEnded(index); }

 private:
  struct Transfer;
  struct Slot;

  void TransferLoop();
  void TakeEvents();
  bool Start(Transfer& t);  // false: it failed at once
  void FailWithoutRequest(Transfer& t, Error error);
  void CheckHeldBody(Transfer& t);
  void ReportStarted(Transfer& t);
  void BeginBody(Slot& slot);
  void Receive(Slot& slot, const char* data, size_t size);
  void CountReceived(int64_t bytes);
  void Done(Slot& slot, int result);
  void Finish(Transfer& t, std::optional<Error> error);
  void StartOver(Transfer& t, const Error& error);
  void ScheduleRetry(Transfer& t, const Error& error,
                     const std::optional<std::string>& retry_after);
  Transfer* TakeDueRetry(std::chrono::steady_clock::time_point now);
  std::chrono::milliseconds UntilNextRetry(std::chrono::steady_clock::time_point now) const;
  std::vector<Slot*> StalledSlots();
  Chunk* TakeChunk();
  void PostChunk(Slot& slot);
  void HoldBackBusy();
  void Drained(Transfer& t, int chunks);

  static size_t OnBody(char* data, size_t size, size_t count, void* user);
  static size_t OnHeader(char* data, size_t size, size_t count, void* user);

  // Fixed before the transfer thread starts.
  const std::vector<DownloadJob>& jobs_;
  size_t limit_ = 0;
  const http::RetryPolicy retry_;
  // Body bytes received, less those of a body that is dropped to start
  // again; null: not counted.
  WorkCounters* const progress_;

  ResultBoard board_;

  // The transfer thread's.
  std::unique_ptr<Transfer[]> transfers_;
  void* multi_ = nullptr;  // CURLM*
  std::vector<std::unique_ptr<Slot>> slots_;
  std::vector<Slot*> free_slots_;
  std::vector<Transfer*> waiting_;  // for their retry time
  std::vector<TransferEvent> events_taken_;
  size_t ended_ = 0;

  ChunkPool pool_;
  TransferEvents events_;
  std::unique_ptr<FileStage> file_stage_;
  std::thread thread_;
};

}  // namespace tf
