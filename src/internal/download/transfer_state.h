// The state of one transfer, shared by the transfer thread (network), the
// file stage (disk and digest) and the caller (results).
//
// Hand-over rules: the transfer thread owns the fields under "network" until
// it posts the transfer's finish task; the file stage owns the fields under
// "file" and writes `result` before it reports the end; the caller reads
// `result` only after that report.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "internal/digest/md5_streams.h"
#include "internal/download/download_job.h"
#include "platform/atomic_file.h"

namespace tf {

struct TransferState {
  static constexpr size_t kNone = SIZE_MAX;

  const DownloadJob* job = nullptr;
  size_t index = 0;
  /// An earlier request for the same destination, which must end before
  /// this one starts.
  size_t predecessor = kNone;
  bool has_successor = false;

  // network
  std::chrono::steady_clock::time_point started;  // of the first attempt
  std::optional<std::string> disposition_name;    // from Content-Disposition
  std::optional<Error> transfer_error;            // status, protocol or network failure
  int64_t bytes_received = 0;                     // body bytes, decoded
  int64_t content_length = -1;                    // of the whole body as announced, -1 when not
  int attempt = 1;                                // under way, or next while waiting
  std::chrono::steady_clock::time_point retry_at;  // while waiting for a retry
  /// The If-Range value under which a retry may ask for the rest of the
  /// body received so far; unset when it must start again.
  std::optional<std::string> resume_validator;
  bool opened = false;    // the file stage was asked to prepare the file
  bool reported = false;  // handed to the caller as started

  // file
  /// The temporary file the body is written to, renamed into place once
  /// the body verified.
  std::optional<platform::AtomicFileWriter> temp_file;
  std::string final_path;
  std::optional<Error> file_error;
  Md5State md5;
  uint64_t hash_mark = 0;  // the file stage's count of streams
  bool finishing = false;  // its finish task has reached the file stage

  /// Set by the file stage when writing failed, so the transfer thread can
  /// stop receiving a body that can't be stored.
  std::atomic<bool> file_failed{false};
  /// Body chunks handed to the file stage and not yet given back; the
  /// transfer thread holds a transfer back (pauses it) while it has too
  /// many, so one fast connection can't take every chunk.
  std::atomic<int> chunks_out{0};
  /// Set by the transfer thread while it holds the transfer back.
  std::atomic<bool> paused{false};
  /// Set once the transfer has ended and `result` is final.
  std::atomic<bool> ended{false};
  TransferResult result;
};

}  // namespace tf
