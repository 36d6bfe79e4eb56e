// Tells a transfer that has gone silent from one that is merely slow: it
// counts the time during which not a single byte arrived, however slowly
// the bytes before came.
#pragma once

#include <chrono>

namespace tf::http {

class StallWatch {
 public:
  using Clock = std::chrono::steady_clock;

  /// A watch that never reports a stall.
  StallWatch() = default;
  /// `limit` of zero never reports a stall.
  explicit StallWatch(std::chrono::seconds limit, Clock::time_point now = Clock::now())
      : limit_(limit), last_look_(now) {}

  /// Bytes arrived (or the transfer is held back by us, not the server).
  void Data() { data_ = true; }

  /// Looks at the transfer again; true once no byte came for the limit.
  /// Of the time between two looks at most a second counts, so a pause of
  /// our own (the thread that looks was busy) is not blamed on the server.
  bool Stalled(Clock::time_point now) {
    const auto since = now - last_look_;
    last_look_ = now;
    if (data_) {
      data_ = false;
      silent_ = Clock::duration::zero();
      return false;
    }
    silent_ += std::min<Clock::duration>(since, std::chrono::seconds(1));
    return limit_.count() > 0 && silent_ >= limit_;
  }

  std::chrono::seconds limit() const { return limit_; }

 private:
  std::chrono::seconds limit_{0};
  Clock::time_point last_look_ = Clock::now();
  Clock::duration silent_ = Clock::duration::zero();
  bool data_ = false;
};

}  // namespace tf::http
