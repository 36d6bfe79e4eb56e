#include "persist_policy.h"

#include "internal/listfile/list_file.h"
#include "log/logger.h"

namespace tf {

FileList ListAfterUpdate(const FileList& local, const FileList& server,
                         const std::vector<std::string>& failed_keys) {
  FileList result = server;
  for (const std::string& key : failed_keys) {
    // The file on disk is whatever it was before this update, which is
    // what the old local entry describes (or nothing, for a new key).
    if (auto previous = local.find(key); previous != local.end()) {
      result[key] = previous->second;
    } else {
      result.erase(key);
    }
  }
  return result;
}

void StoreList(const FileList& list, const std::string& target) {
  if (auto saved = SaveList(list, target); !saved) {
    log::AppLog().Error("failed to persist hashlist",
                        {log::Err(saved.error()), log::Str("filename", target)});
  }
}

}  // namespace tf
