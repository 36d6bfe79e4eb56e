// The disk side of the downloads, on a thread of its own so that the
// transfer thread only moves bytes: prepares each destination (directories,
// name, temporary file), writes the body, hashes it for verification, and
// finally renames it into place or throws it away.
//
// The stage owns the file side of every transfer; nothing of it is shared.
// What it learns from the transfer thread comes in its tasks, and what it
// tells back (chunks given back, a file that failed, a transfer's result)
// goes out as TransferEvents.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "internal/digest/md5_streams.h"
#include "internal/download/chunk_pool.h"
#include "internal/download/download_job.h"
#include "internal/download/transfer_events.h"
#include "platform/atomic_file.h"
#include "platform/beneath.h"

namespace tf {

/// What the transfer thread knew of a transfer when it was over there.
struct NetworkOutcome {
  std::optional<Error> error;     // status, protocol or network failure
  int64_t bytes_received = 0;     // body bytes, decoded
  int64_t content_length = -1;    // of the whole body as announced; -1 when not
  std::chrono::steady_clock::time_point started;  // of the first attempt
  /// A body that does not verify is not final: it was resumed and a retry
  /// is left, so the stage asks for it whole (kStartOver) instead of ending.
  bool may_start_over = false;
};

class FileStage {
 public:
  enum class TaskKind { kOpen, kData, kRestart, kHeldBack, kFinish };
  struct Task {
    TaskKind kind;
    size_t index;                                 // into the jobs
    Chunk* chunk = nullptr;                       // kData
    std::optional<std::string> disposition_name = {};  // kOpen: from Content-Disposition
    NetworkOutcome outcome = {};                       // kFinish
    /// kOpen: the bytes of the job's partial file the answer continues
    /// (0: the body starts at its first byte).
    int64_t resume_bytes = 0;
    /// kOpen, kRestart: the server's name for the body's version ("" when
    /// it gives none, and the body can't be continued by a later run).
    std::string validator = {};
  };

  /// A stage for the transfers of `jobs` (which must outlive it), writing
  /// the bytes of `pool`'s chunks and telling `events` what became of them.
  FileStage(const std::vector<DownloadJob>& jobs, ChunkPool& pool, TransferEvents& events);
  /// Finishes every posted task, then stops.
  ~FileStage();
  FileStage(const FileStage&) = delete;
  FileStage& operator=(const FileStage&) = delete;

  /// Queues a task. Per transfer: one kOpen (only for a body that is to be
  /// stored), its kData in body order, then one kFinish, answered by one
  /// kEnded event (or by kStartOver, after which the transfer goes on with
  /// kRestart and a new body); kRestart after kOpen says the body begins again from
  /// its first byte (what came before is dropped); kHeldBack (any time)
  /// says the transfer waits for its chunks, answered by a kDrained event
  /// that wakes the loop once they are back. Thread-safe.
  void Post(Task task);

 private:
  /// One transfer's file side, the stage's alone.
  struct FileTransfer {
    const DownloadJob* job = nullptr;
    size_t index = 0;
    std::optional<std::string> disposition_name;
    /// The temporary file the body is written to, renamed into place once
    /// the body verified.
    std::optional<platform::AtomicFileWriter> temp_file;
    /// Its path while the progress record names it (a partial file a
    /// later run may carry on, or clean).
    std::string partial;
    std::optional<Error> file_error;
    Md5State md5;
    uint64_t hash_mark = 0;  // the stage's count of streams
    bool finishing = false;  // its kFinish has arrived
    bool held_back = false;  // the transfer thread waits for its chunks
    int given_back = 0;      // chunks given back and not yet told
  };
  struct PendingHash {
    FileTransfer* transfer;
    Chunk* chunk;
  };

  void Run();
  [[nodiscard]] Result<const platform::BeneathRoot*> Root(const std::string& folder);
  void Open(FileTransfer& t, int64_t resume_bytes, const std::string& validator);
  /// Carries on the job's partial file, its first `bytes` hashed again.
  Status Continue(FileTransfer& t, const platform::BeneathEntry& entry,
                  platform::AtomicWriteOptions options, int64_t bytes);
  /// The temporary file goes (unless it was put in place), and with it its
  /// name in the progress record.
  void DropTemp(FileTransfer& t);
  void Write(FileTransfer& t, Chunk* chunk);
  void Restart(FileTransfer& t, const std::string& validator);
  bool WorthHashing();
  /// Hashes the held bodies: all, or only those of finishing transfers.
  void HashPending(bool finishing_only);
  void Finish(FileTransfer& t, const NetworkOutcome& outcome);
  void FailFile(FileTransfer& t, Error error);
  void GiveBack(FileTransfer& t, Chunk* chunk);
  /// Tells the transfer thread of the chunks given back since the last time.
  void TellDrained();

  ChunkPool& pool_;
  TransferEvents& events_;
  std::vector<FileTransfer> transfers_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Task> queue_;
  bool closing_ = false;
  bool idle_ = false;

  // The stage's thread only.
  std::vector<PendingHash> pending_hash_;
  std::vector<FileTransfer*> gave_back_;  // with chunks not yet told
  /// The folders downloads go below, each opened once (and made when
  /// missing).
  std::unordered_map<std::string, platform::BeneathRoot> roots_;
  uint64_t hash_mark_ = 0;

  std::thread thread_;
};

}  // namespace tf
