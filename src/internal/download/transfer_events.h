// What the file stage tells the transfer thread about a transfer: its
// chunks came back, its file failed, it ended with its result, or its
// resumed body must be fetched again whole. One
// queue carries all three, and posting wakes the transfer loop where the
// news can't wait.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

#include "internal/download/download_job.h"

namespace tf {

struct TransferEvent {
  enum class Kind {
    kDrained,     // `chunks` of the transfer's chunks were given back
    kFileFailed,  // its body can't be stored: receiving more is pointless
    kEnded,       // its result is final
    kStartOver,   // its resumed body did not verify: fetch it whole (`error` says why)
  };
  Kind kind;
  size_t index = 0;  // into the batch's jobs
  int chunks = 0;          // kDrained
  TransferResult result = {};  // kEnded
  Error error = {};            // kStartOver
};

class TransferEvents {
 public:
  /// `wake` makes the transfer loop look at the queue soon; it is called
  /// outside the queue's lock and must be thread-safe.
  explicit TransferEvents(std::function<void()> wake) : wake_(std::move(wake)) {}
  TransferEvents(const TransferEvents&) = delete;
  TransferEvents& operator=(const TransferEvents&) = delete;

  /// Queues `event`; with `wake`, also wakes the loop unless a wake is
  /// already on its way since the loop last took the queue. Thread-safe.
  void Post(TransferEvent event, bool wake);

  /// Everything posted since the last call, in posting order, in place of
  /// what `events` held. Thread-safe.
  void Take(std::vector<TransferEvent>& events);

 private:
  std::function<void()> wake_;
  std::mutex mutex_;
  std::vector<TransferEvent> queue_;
  bool wake_sent_ = false;
};

}  // namespace tf
