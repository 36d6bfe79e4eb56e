// The disk side of the downloads, on a thread of its own so that the
// transfer thread only moves bytes: prepares each destination (directories,
// name, temporary file), writes the body, hashes it for verification, and
// finally renames it into place or throws it away.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "internal/download/chunk_pool.h"
#include "internal/download/transfer_state.h"
#include "platform/beneath.h"

namespace tf {

class FileStage {
 public:
  enum class TaskKind { kOpen, kData, kRestart, kHeldBack, kFinish };
  struct Task {
    TaskKind kind;
    TransferState* transfer;
    Chunk* chunk = nullptr;  // kData
  };

  /// `on_ended` runs on the stage's thread once a transfer's result is set;
  /// `on_resume` when a paused transfer's chunks have drained below
  /// `chunks_per_transfer`.
  FileStage(ChunkPool& pool, int chunks_per_transfer,
            std::function<void(TransferState&)> on_ended,
            std::function<void(TransferState&)> on_resume);
  /// Finishes every posted task, then stops.
  ~FileStage();
  FileStage(const FileStage&) = delete;
  FileStage& operator=(const FileStage&) = delete;

  /// Queues a task. Per transfer: one kOpen (only for a body that is to be
  /// stored), its kData in body order, then one kFinish; kRestart after
  /// kOpen says the body begins again from its first byte (what came
  /// before is dropped); kHeldBack (any time) says the transfer waits for
  /// its chunks. Thread-safe.
  void Post(Task task);

 private:
  void Run();
  Result<const platform::BeneathRoot*> Root(const std::string& folder);
  void Open(TransferState& t);
  void Write(const Task& task);
  void Restart(TransferState& t);
  bool WorthHashing();
  /// Hashes the held bodies: all, or only those of finishing transfers.
  void HashPending(bool finishing_only);
  void Finish(TransferState& t);
  void FailFile(TransferState& t, Error error);
  void GiveBack(TransferState& t, Chunk* chunk);

  ChunkPool& pool_;
  const int chunks_per_transfer_;
  std::function<void(TransferState&)> on_ended_;
  std::function<void(TransferState&)> on_resume_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Task> queue_;
  bool closing_ = false;
  bool idle_ = false;

  // Thread-local to the stage.
  struct PendingHash {
    TransferState* transfer;
    Chunk* chunk;
  };
  std::vector<PendingHash> pending_hash_;
  /// The folders downloads go below, each opened once (and made when
  /// missing).
  std::unordered_map<std::string, platform::BeneathRoot> roots_;
  uint64_t hash_mark_ = 0;

  std::thread thread_;
};

}  // namespace tf
