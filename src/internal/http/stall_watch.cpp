#include "internal/http/stall_watch.h"

#include <algorithm>

namespace tf::http {

StallWatch::StallWatch(std::chrono::seconds limit, Clock::time_point now)
    : limit_(limit), last_look_(now) {}

bool StallWatch::Stalled(Clock::time_point now, int64_t arrived,
                         std::optional<int64_t> remaining) {
  counted_ += std::min<Clock::duration>(now - last_look_, std::chrono::seconds(1));
  last_look_ = now;
  total_ += arrived >= last_arrived_ ? arrived - last_arrived_ : arrived;
  last_arrived_ = arrived;
  if (limit_.count() <= 0) return false;
  if (excused_) {
    excused_ = false;
    samples_.assign(1, Sample{counted_, total_});
    judged_from_ = counted_;
    return false;
  }
  // A sample per 1/32 of the limit bounds the memory; the window then
  // reaches back at most that much further, in the transfer's favour.
  if (counted_ - samples_.back().at >= limit_ / 32) samples_.push_back({counted_, total_});
  const Clock::duration window_start = counted_ - limit_;
  if (judged_from_ > window_start) return false;  // watched for less than the limit
  while (samples_.size() >= 2 && samples_[1].at <= window_start) samples_.pop_front();
  const int64_t brought = total_ - samples_.front().total;
  const int64_t need = std::min(kMinBytes, std::max<int64_t>(remaining.value_or(kMinBytes), 0));
  return brought < need;
}

}  // namespace tf::http
