#include "update_record.h"

#include <string_view>
#include <set>

#include "internal/listfile/list_file.h"
#include "log/logger.h"

namespace tf {

FileList RecordDownloads(FileList base, const FileList& local, const FileList& server,
                         const std::vector<std::string>& fetched,
                         const std::vector<std::string>& failed_keys) {
  // Ordered: the keys come from a server's list, and no choice of them
  // may make a lookup slow.
  const std::set<std::string_view> failed(failed_keys.begin(), failed_keys.end());
  for (const std::string& key : fetched) {
    // A file that failed is whatever it was before, which is what the old
    // local entry describes (or nothing, for a new key); only one that
    // arrived and matched is in step with the server.
    const FileList& source = failed.contains(key) ? local : server;
    if (auto entry = source.find(key); entry != source.end()) {
      base[key] = entry->second;
    } else {
      base.erase(key);
    }
  }
  return base;
}

FileList ListAfterUpdate(const FileList& local, const FileList& server,
                         const std::vector<std::string>& failed_keys) {
  // Every key that arrived already has its server entry.
  return RecordDownloads(server, local, server, failed_keys, failed_keys);
}

bool StoreList(const FileList& list, const std::string& target) {
  auto saved = SaveList(list, target);
  if (!saved) {
    log::AppLog().Error("failed to persist hashlist",
                        {log::Err(saved.error()), log::Url("filename", target)});
  }
  return saved.has_value();
}

}  // namespace tf
