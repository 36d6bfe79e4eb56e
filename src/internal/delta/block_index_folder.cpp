/*
 * Brings the index folder in line with a map of indexes in two passes. The first writes each index
 * under the path of its key and notes that path, relative to the folder, once the write has
 * succeeded. The second walks the folder and deletes the index files whose relative path was not
 * noted, so it has to come after the writes. A failure is logged and skipped, and the counts
 * returned cover successes only.
 */
#include "internal/delta/block_index_folder.h"

#include <set>
#include <vector>

#include "internal/lists/path_keys.h"
#include "log/logger.h"
#include "platform/atomic_file.h"
#include "platform/dir_walker.h"
#include "platform/fs.h"

namespace tf::delta {
namespace {

constexpr std::string_view kIndexSuffix = ".blk";

Status WriteIndexFile(const std::string& path, const BlockIndex& index) {
  TF_TRY(platform::CreateDirectories(platform::ParentDirectory(path), 0777));
  return platform::WriteFileAtomically(path, EncodeBlockIndex(index));
}

}  // namespace

std::string BlockIndexFolder(const std::string& list_file) { return list_file + ".blocks"; }

Result<std::string> BlockIndexPath(const std::string& list_file, std::string_view key) {
  TF_TRY_ASSIGN(const std::string path, ToOSPath(BlockIndexFolder(list_file), key));
  return path + std::string(kIndexSuffix);
}

IndexFolderChanges WriteBlockIndexes(const std::string& list_file,
                                     const std::map<std::string, BlockIndex>& indexes) {
  log::Logger& log = log::InternalLog();
  IndexFolderChanges changes;
  // Paths relative to the folder: the walk may spell the folder itself
  // differently from a cleaned path.
  std::set<std::string> kept;
  for (const auto& [key, index] : indexes) {
    auto path = BlockIndexPath(list_file, key);
    if (!path) {
      log.Error("failed to write block index", {log::Str("key", key), log::Err(path.error())});
      continue;
    }
    if (const Status written = WriteIndexFile(*path, index); !written) {
      log.Error("failed to write block index", {log::Str("file", *path), log::Err(written.error())});
      continue;
    }
    // Reached only after a successful write, so an older index of a key whose write failed is
    // removed below as stale.
    kept.insert(*ToRelativeOSPath(key) + std::string(kIndexSuffix));  // ToOSPath took the key
    ++changes.written;
  }
  // Collected first and removed after the walk, so the folder does not change while it is being
  // listed.
  std::vector<std::string> stale;
  const std::string root = BlockIndexFolder(list_file);
  platform::WalkDirectory(root, [&](const platform::DirEntry& entry) {
    if (entry.type == platform::FileType::kDirectory) return true;
    // The length check keeps the substr below within the path.
    if (entry.type != platform::FileType::kRegular || !entry.name.ends_with(kIndexSuffix) ||
        entry.path.size() <= root.size()) {
      return false;
    }
    // With the root "l.blocks" (8 characters), "l.blocks/a.blk" is cut from index 9 and looked up
    // as "a.blk".
    if (!kept.contains(std::string(entry.path.substr(root.size() + 1)))) stale.emplace_back(entry.path);
    return false;
  });
  for (const std::string& path : stale) {
    if (const Status removed = platform::Remove(path); !removed) {
      log.Error("failed to remove block index", {log::Str("file", path), log::Err(removed.error())});
      continue;
    }
    ++changes.removed;
  }
  return changes;
}

}  // namespace tf::delta
