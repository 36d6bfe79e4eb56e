/*
 * Passes pieces between two threads under one mutex; both sides wait on one condition variable, so
 * each state change wakes all waiters.
 */
#include "internal/listfile/byte_pipe.h"

namespace tf::listcodec {

bool BytePipe::Write(std::string_view piece) {
  if (piece.empty()) return true;  // the reader takes an empty piece for the end
  std::unique_lock lock(mutex_);
  // Tested before the piece is added, so the total can overshoot: bound 10 with 9 queued still
  // accepts 5, making 14.
  changed_.wait(lock, [this] { return read_closed_ || queued_bytes_ < bound_; });
  if (read_closed_) return false;
  queued_.emplace_back(piece);
  queued_bytes_ += piece.size();
  lock.unlock();
  changed_.notify_all();
  return true;
}

void BytePipe::CloseWriting(std::optional<Error> error) {
  {
    std::lock_guard lock(mutex_);
    write_closed_ = true;
    error_ = std::move(error);
  }
  changed_.notify_all();
}

Result<std::span<const uint8_t>> BytePipe::Read() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !queued_.empty() || write_closed_; });
  // Pieces queued before the close are still delivered; only then does the error or end show.
  if (queued_.empty()) {
    if (error_) return Fail(*error_);
    return std::span<const uint8_t>();
  }
  // Keeps the returned span's bytes alive, no longer counted against the bound.
  reading_ = std::move(queued_.front());
  queued_.pop_front();
  queued_bytes_ -= reading_.size();
  lock.unlock();
  changed_.notify_all();
  return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(reading_.data()), reading_.size());
}

void BytePipe::CloseReading() {
  {
    std::lock_guard lock(mutex_);
    read_closed_ = true;
    queued_.clear();
    queued_bytes_ = 0;
  }
  changed_.notify_all();
}

}  // namespace tf::listcodec
