/*
 * Queues events under a lock and hands them over in one swap.
 */
#include "internal/download/transfer_events.h"

#include <utility>

namespace tf {

void TransferEvents::Post(TransferEvent event, bool wake) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(event));
    if (!wake || wake_sent_) return;
    wake_sent_ = true;
  }
  wake_();
}

void TransferEvents::Take(std::vector<TransferEvent>& events) {
  events.clear();
  std::lock_guard lock(mutex_);
  events.swap(queue_);
  // Cleared under the same lock as the swap, so the next waking event calls wake_ again.
  wake_sent_ = false;
}

}  // namespace tf
