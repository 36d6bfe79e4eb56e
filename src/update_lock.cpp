#include "update_lock.h"

#include "internal/listfile/list_file.h"
#include "list_companions.h"
#include "log/logger.h"

namespace tf {

std::optional<UpdateLock> lockForUpdate(const Settings& settings) {
  std::vector<platform::ExclusiveLock> held;
  const auto take = [&](Result<platform::ExclusiveLock> lock) {
    if (lock) {
      held.push_back(std::move(*lock));
      return true;
    }
    if (lock.error().code == ErrorCode::kBusy) {
      log::AppLog().Error("folder is being updated by another process",
                          {log::Str("folder", settings.folder), log::Url("filea", settings.filea)});
      return false;
    }
    // A folder not made yet has nothing to lock (its list's lock still
    // keeps a second update of that list away), and a list whose folder is
    // missing can't be stored anyway.
    if (!lock.error().IsNotFound()) {
      log::AppLog().Warn("update goes on without a lock", {log::Err(lock.error())});
    }
    return true;
  };
  if (!settings.filea.empty() && !IsUrl(settings.filea)) {
    if (!take(platform::LockFile(settings.filea + std::string(kLockSuffix)))) return std::nullopt;
  }
  if (!settings.folder.empty()) {
    if (!take(platform::LockFolder(settings.folder))) return std::nullopt;
  }
  return UpdateLock(std::move(held));
}

}  // namespace tf
