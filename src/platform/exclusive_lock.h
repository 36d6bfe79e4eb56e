// Locks that keep a second process away while one changes a folder and its
// local list. The OS holds them: they go when the process ends, however it
// ends, so a crash never leaves anything locked.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "base/result.h"

namespace tf::platform {

/// One lock held by this process until the object is destroyed.
class ExclusiveLock {
 public:
  ExclusiveLock() = default;
  ExclusiveLock(ExclusiveLock&& other) noexcept;
  ExclusiveLock& operator=(ExclusiveLock&& other) noexcept;
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;
  ~ExclusiveLock();

 private:
  friend Result<ExclusiveLock> LockFile(const std::string& path);
  friend Result<ExclusiveLock> LockFolder(const std::string& folder);
  ExclusiveLock(intptr_t handle, std::string file) : handle_(handle), file_(std::move(file)) {}
  void Release();  // the platform's part: gives the lock back, removes the lock file

  intptr_t handle_ = -1;  // a descriptor (POSIX) or a HANDLE (Windows); -1: none
  std::string file_;      // the lock file, for a lock that has one
};

/// Takes the lock that the file `path` stands for, without waiting: the
/// file is made when missing and is gone again once the lock is released.
/// Fails with kBusy while another process (or another lock object) holds
/// it. Removing the file on release never lets two holders lock two
/// different files: a taker that locked a file already removed drops it and
/// takes the one now at `path`.
Result<ExclusiveLock> LockFile(const std::string& path);

/// Takes the lock on the folder `folder`, without waiting; no file is made
/// anywhere. Fails with kBusy while another holder has it. POSIX: the
/// directory itself is locked, so a folder that does not exist yet gives
/// kNotFound. Windows: a lock named after the folder's full path (in any
/// letter case), which needs no folder.
Result<ExclusiveLock> LockFolder(const std::string& folder);

}  // namespace tf::platform
