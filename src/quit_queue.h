// A queue with room for one boolean notice. `quit` posts to it before the
// termination wait exists, so a post never needs a waiting receiver; a
// second post waits until the first was taken.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>

namespace tf {

class QuitQueue;
bool HasValueForTesting(const QuitQueue& queue);

class QuitQueue {
 public:
  void Post(bool value) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !value_.has_value(); });
    value_ = value;
    changed_.notify_all();
  }

  bool Receive() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return value_.has_value(); });
    const bool value = *value_;
    value_.reset();
    changed_.notify_all();
    return value;
  }

 private:
  friend bool HasValueForTesting(const QuitQueue& queue);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<bool> value_;
};

}  // namespace tf
