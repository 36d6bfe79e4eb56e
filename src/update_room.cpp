/*
 * Works out how many free bytes an update needs and whether the disk has them. In an update run,
 * BytesInPartialFiles feeds RoomNeeded as a deduction, and roomFits then judges the total before
 * anything is removed. SizesOnDisk builds a list from the files themselves that has the shape
 * RoomNeeded takes as `local`.
 */
#include "update_room.h"

#include <algorithm>
#include <functional>
#include <set>

#include "internal/listfile/list_file.h"
#include "internal/listfile/progress_record.h"
#include "internal/lists/path_keys.h"
#include "log/logger.h"
#include "platform/free_space.h"
#include "platform/fs.h"

namespace tf {
namespace {

// The folder, or the nearest existing folder above it: where its files
// will land.
Result<int64_t> FreeSpaceAt(const std::string& folder) {
  std::string at = folder;
  while (true) {
    auto free = platform::FreeSpace(at);
    // Only "not found" leads on to the parent; another error is returned, since a folder further
    // up might lie on a different file system.
    if (free || !free.error().IsNotFound()) return free;
    const std::string parent = platform::ParentDirectory(at);
    // A relative path runs out of parents at the current directory, and a path that is its own
    // parent would keep the loop going for ever.
    if (parent.empty() || parent == at) return platform::FreeSpace(".");
    at = parent;
  }
}

}  // namespace

// Example with one worker: a new key of 40, changed keys going from 100 to 150 and from 80 to 60,
// and 30 already fetched give 40 + 50 + 0 + 100 - 30 = 160.
int64_t RoomNeeded(const FileList& local, const FileList& server,
                   const std::vector<std::string>& downloads, int32_t workers,
                   int64_t already_fetched) {
  int64_t need = 0;
  std::vector<int64_t> old_sizes;  // of the changed keys
  // Ordered: the keys come from a server's list, and no choice of them
  // may make a lookup slow.
  std::set<std::string_view> counted;
  for (const std::string& key : downloads) {
    if (!counted.insert(key).second) continue;
    const auto listed = server.find(key);
    if (listed == server.end()) continue;  // not fetched at all
    const int64_t size = std::max<int64_t>(listed->second.Size, 0);
    const auto old = local.find(key);
    if (old == local.end()) {
      need += size;
      continue;
    }
    const int64_t old_size = std::max<int64_t>(old->second.Size, 0);
    // A shrinking file adds 0 rather than a credit, because its space may be freed only after
    // others have grown.
    need += std::max<int64_t>(size - old_size, 0);
    old_sizes.push_back(old_size);
  }
  size_t in_flight = old_sizes.size();
  if (workers > 0) in_flight = std::min(in_flight, static_cast<size_t>(workers));
  // Only the largest `in_flight` sizes need to be in front; the rest stay unordered.
  std::partial_sort(old_sizes.begin(), old_sizes.begin() + static_cast<ptrdiff_t>(in_flight),
                    old_sizes.end(), std::greater<>());
  for (size_t i = 0; i < in_flight; ++i) need += old_sizes[i];
  return std::max<int64_t>(need - already_fetched, 0);
}

FileList SizesOnDisk(const std::string& folder, const std::vector<std::string>& keys) {
  FileList on_disk;
  for (const std::string& key : keys) {
    auto path = ToOSPath(folder, key);
    if (!path) continue;
    auto status = platform::Stat(*path);
    if (status && status->type == platform::FileType::kRegular) {
      // The hash stays empty because RoomNeeded reads only sizes.
      on_disk[key] = FileEntry{"", status->size};
    }
  }
  return on_disk;
}

int64_t BytesInPartialFiles(const Settings& settings, const std::vector<std::string>& downloads,
                            const FileList& server) {
  // A list by URL has no record; a dry run reads it as a real run would.
  if (IsUrl(settings.filea)) return 0;
  return ResumableBytes(LivePartials(ReadProgressRecord(settings.filea).entries), downloads,
                        server);
}

bool roomFits(const Settings& settings, int64_t need) {
  auto free = FreeSpaceAt(settings.folder);
  if (!free) {
    log::AppLog().Warn("free space unknown, going on", {log::Str("folder", settings.folder),
                                                       log::Int("need", need),
                                                       log::Err(free.error())});
    return true;
  }
  const std::initializer_list<log::Field> fields = {
      log::Str("folder", settings.folder), log::Int("need", need), log::Int("free", *free)};
  if (settings.dry_run) {
    log::AppLog().Info("free space", fields);
    return true;
  }
  if (need <= *free) return true;
  log::AppLog().Error("not enough free space", fields);
  return false;
}

}  // namespace tf
