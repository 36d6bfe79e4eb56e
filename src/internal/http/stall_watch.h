// Tells a transfer that has gone silent, or crawls, from one that is merely
// slow: it counts as stalled once fewer than kMinBytes (or the rest of its
// body, if less) came in the last stall time. Headers count like body
// bytes, so a server that drips its header lines is cut alike; a link that
// brings at least 1 KiB per stall time is never cut.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

namespace tf::http {

class StallWatch {
 public:
  using Clock = std::chrono::steady_clock;

  /// What a transfer must bring in per stall time, unless its body has
  /// less left.
  static constexpr int64_t kMinBytes = 1024;

  /// A watch that never reports a stall.
  StallWatch() = default;
  /// `limit` of zero never reports a stall.
  explicit StallWatch(std::chrono::seconds limit, Clock::time_point now = Clock::now());

  /// The transfer is held back by us, not the server: it is judged afresh
  /// from the next look on.
  void Excuse() { excused_ = true; }

  /// Looks at the transfer again. `arrived` counts the header and body
  /// bytes that came so far (a count that drops has begun again from zero,
  /// as a redirect's next response does); `remaining` is how many body
  /// bytes are still to come, when that is known. True once fewer than
  /// kMinBytes, or `remaining` if less, came in the last `limit`.
  /// Of the time between two looks at most a second counts, so a pause of
  /// our own (the thread that looks was busy) is not blamed on the server.
  bool Stalled(Clock::time_point now, int64_t arrived, std::optional<int64_t> remaining);

  std::chrono::seconds limit() const { return limit_; }

 private:
  struct Sample {
    Clock::duration at;  // on the counted clock
    int64_t total;       // bytes by then
  };

  std::chrono::seconds limit_{0};
  Clock::time_point last_look_ = Clock::now();
  Clock::duration counted_ = Clock::duration::zero();  // time held against the server
  Clock::duration judged_from_ = Clock::duration::zero();
  int64_t total_ = 0;         // bytes that came, across restarts of `arrived`
  int64_t last_arrived_ = 0;  // `arrived` at the last look
  bool excused_ = false;
  /// Oldest first; the first one is at or before the start of the window
  /// once the watch has judged for a whole limit.
  std::deque<Sample> samples_{Sample{Clock::duration::zero(), 0}};
};

}  // namespace tf::http
