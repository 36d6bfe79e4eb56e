// Carries a byte stream from one thread to another with a bound on the
// bytes in between: the writer waits while the bound is reached, so a
// source that is faster than its reader never piles up memory, and
// nothing it hands over is refused.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tf::listcodec {

class BytePipe {
 public:
  explicit BytePipe(size_t bound) : bound_(bound) {}
  BytePipe(const BytePipe&) = delete;
  BytePipe& operator=(const BytePipe&) = delete;

  /// Queues a copy of `piece`, waiting while `bound` bytes are unread.
  /// False once the reader wants nothing more.
  bool Write(std::string_view piece);
  /// Ends the stream, cleanly or with the error the reader gets after the
  /// last piece.
  void CloseWriting(std::optional<Error> error);

  /// The next piece (valid until the next call), empty at a clean end,
  /// the writer's error at a failed one.
  [[nodiscard]] Result<std::span<const uint8_t>> Read();
  /// The reader wants nothing more: a waiting writer returns.
  void CloseReading();

 private:
  const size_t bound_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> queued_;
  size_t queued_bytes_ = 0;
  bool write_closed_ = false;
  bool read_closed_ = false;
  std::optional<Error> error_;
  std::string reading_;  // the piece last handed to the reader
};

}  // namespace tf::listcodec
