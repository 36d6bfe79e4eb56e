/*
 * Moves a held lock between objects so that exactly one of them gives it back.
 */
#include "platform/exclusive_lock.h"

namespace tf::platform {

ExclusiveLock::ExclusiveLock(ExclusiveLock&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), file_(std::move(other.file_)) {}

ExclusiveLock& ExclusiveLock::operator=(ExclusiveLock&& other) noexcept {
  if (this != &other) {
    // Gives back the lock held so far, whose handle would otherwise be overwritten and leak.
    Release();
    handle_ = std::exchange(other.handle_, -1);
    file_ = std::move(other.file_);
  }
  return *this;
}

ExclusiveLock::~ExclusiveLock() { Release(); }

}  // namespace tf::platform
