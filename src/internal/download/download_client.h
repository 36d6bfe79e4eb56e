// Runs a batch of downloads on libcurl's multi interface: one thread moves
// the bytes of up to W transfers at once over shared, reused connections,
// and a file stage (file_stage.h) stores and verifies them.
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

#include <condition_variable>
#include <cstdint>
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

namespace tf {

class DownloadClient {
 public:
  /// Starts the batch: `workers` transfers at a time, all of them when
  /// `workers` is below 1. Requests for the same destination never
  /// overlap: a later one starts only after the earlier one has ended.
  DownloadClient(const std::vector<DownloadJob>& jobs, int32_t workers);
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
  void Done(Slot& slot, int result);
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

  // Caller side.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<size_t> started_order_;
  size_t handed_out_ = 0;

  // Transfer thread.
  void* multi_ = nullptr;  // CURLM*
  std::vector<std::unique_ptr<Slot>> slots_;
  std::vector<Slot*> free_slots_;

  ChunkPool pool_;
  std::unique_ptr<FileStage> file_stage_;
  std::thread thread_;
};

}  // namespace tf
