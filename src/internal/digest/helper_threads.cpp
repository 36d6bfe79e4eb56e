#include "internal/digest/helper_threads.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/cpu_count.h"

namespace tf {
namespace {

class HelperThreads {
 public:
  // False while another caller has the helpers.
  bool Run(size_t count, size_t helpers, const std::function<void(size_t)>& body) {
    std::unique_lock turn(turn_, std::try_to_lock);
    if (!turn.owns_lock()) return false;
    {
      std::lock_guard lock(mutex_);
      while (threads_.size() < std::min(helpers, count - 1)) {
        try {
          threads_.emplace_back([this] { Loop(); });
        } catch (const std::system_error&) {
          break;  // as many as the system gives
        }
      }
      body_ = &body;
      count_ = count;
      next_ = 0;
      open_ = true;
      ++generation_;
    }
    work_.notify_all();
    Work(body, count);
    // Helpers that come late find nothing left and stay out; those at
    // work finish the item they took.
    std::unique_lock lock(mutex_);
    open_ = false;
    done_.wait(lock, [this] { return busy_ == 0; });
    body_ = nullptr;
    return true;
  }

 private:
  void Work(const std::function<void(size_t)>& body, size_t count) {
    for (size_t i; (i = next_.fetch_add(1, std::memory_order_relaxed)) < count;) body(i);
  }

  void Loop() {
    uint64_t seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
      work_.wait(lock, [&] { return generation_ != seen; });
      seen = generation_;
      if (!open_) continue;
      ++busy_;
      const std::function<void(size_t)>& body = *body_;
      const size_t count = count_;
      lock.unlock();
      Work(body, count);
      lock.lock();
      if (--busy_ == 0) done_.notify_one();
    }
  }

  std::mutex turn_;  // one caller at a time
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::vector<std::thread> threads_;
  const std::function<void(size_t)>* body_ = nullptr;
  size_t count_ = 0;
  std::atomic<size_t> next_{0};
  bool open_ = false;  // helpers may still join the current work
  size_t busy_ = 0;    // helpers at work on it
  uint64_t generation_ = 0;
};

// Never destroyed: its threads wait for work until the process ends.
HelperThreads& Helpers() {
  static HelperThreads* const helpers = new HelperThreads;
  return *helpers;
}

}  // namespace

void RunSpread(size_t count, size_t helpers, const std::function<void(size_t)>& body) {
  static const size_t processors = static_cast<size_t>(std::max(1, platform::ProcessorCount()));
  helpers = std::min(helpers, processors - 1);
  if (count > 1 && helpers > 0 && Helpers().Run(count, helpers, body)) return;
  for (size_t i = 0; i < count; ++i) body(i);
}

}  // namespace tf
