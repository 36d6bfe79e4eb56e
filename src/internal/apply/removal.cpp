#include "internal/apply/removal.h"

#include <optional>
#include <string_view>

#include "internal/apply/listed_files.h"
#include "internal/lists/path_keys.h"
#include "log/logger.h"
#include "platform/beneath.h"
#include "platform/fs.h"

namespace tf {
namespace {

// Directories made under the gone folder.
constexpr uint32_t kGoneDirectoryMode = 0770;

enum class Outcome {
  kFinished,   // "[F]" and progress
  kUnchecked,  // "[F]" and progress, but the file may still be there
  kPreviewed,  // dry-run removal: progress only
  kFailed,     // "[X]" and no progress
};

// What one call needs to handle any key.
struct Removal {
  const std::string& gone_folder;
  const std::string& folder;
  bool dry_run;
  log::Logger& log;
  // The folder, opened once; files below it are reached without following
  // links, so a link inside it can't make a removal land elsewhere.
  Result<platform::BeneathRoot> root;
  // The gone folder, opened (and made) on the first move.
  std::optional<Result<platform::BeneathRoot>> gone_root;
  // The files of the keys the folder keeps.
  ListedFiles listed;

  bool Moves() const { return !gone_folder.empty(); }
};

// The OS path of a key that may be touched, or why it may not: the key
// climbs out of the folder, or it names the folder itself (empty, or
// cleaning to nothing), which must never be moved or removed whole.
Result<std::string> TouchablePath(const Removal& r, const std::string& key) {
  auto path = ToOSPath(r.folder, key);
  if (!path) return path;
  if (path->empty() || *path == CleanPath(r.folder)) {
    return Fail(ErrorCode::kRefused, "key names the folder itself: \"" + key + "\"");
  }
  return path;
}

// An untouchable key is reported like a failed step of the branch it
// would have taken.
Outcome RefuseKey(const Removal& r, const std::string& key, const Error& why) {
  if (r.Moves()) {
    r.log.Error("failed to move file to gone folder", {log::Err(why)});
  } else {
    r.log.Error("failed to remove", {log::Str("file", key)});
  }
  return Outcome::kFailed;
}

// How far a gone name is numbered before the move gives up.
constexpr int kMaxGoneNumber = 9999;

// "dir/name.ext" as "dir/name.<n>.ext" ("name.<n>" without an extension;
// a leading dot starts no extension).
std::string Numbered(const std::string& relative, int n) {
  const size_t name_start = relative.find_last_of(std::string("/") + PathSeparator()) + 1;
  size_t dot = relative.rfind('.');
  if (dot == std::string::npos || dot <= name_start) dot = relative.size();
  return relative.substr(0, dot) + "." + std::to_string(n) + relative.substr(dot);
}

// Moves the file with its key's directories under the gone folder. Runs in
// a dry run as well: the gone folder keeps what a real run would delete.
Outcome MoveToGoneFolder(Removal& r, const platform::BeneathEntry& file, const std::string& path,
                         const std::string& relative) {
  r.log.Info("moving deleted file", {log::Str("from", path), log::Str("to", r.gone_folder)});
  if (!r.gone_root) r.gone_root = platform::BeneathRoot::Open(r.gone_folder, true, kGoneDirectoryMode);
  // The copy an earlier run kept there is the user's too: a taken name
  // sends this file to a free one beside it.
  for (int n = 0; n <= kMaxGoneNumber; ++n) {
    const std::string name = n == 0 ? relative : Numbered(relative, n);
    // A directory that can't be made shows up as the move's error.
    auto target = *r.gone_root ? (*r.gone_root)->Entry(name, true, kGoneDirectoryMode)
                               : Result<platform::BeneathEntry>(Fail(r.gone_root->error()));
    // Only a rename: across file systems it fails and is reported, rather
    // than turning into a copy that could leave half a file behind.
    Result<bool> moved =
        target ? platform::RenameEntryIfFree(file, *target) : Result<bool>(Fail(target.error()));
    if (!moved) {
      r.log.Error("failed to move file to gone folder",
                  {log::Err(moved.error()), log::Holders(moved.error())});
      return Outcome::kFailed;
    }
    if (!*moved) continue;
    if (n > 0) {
      r.log.Info("gone name taken, moved as", {log::Str("file", path), log::Str("to", target->path())});
    }
    return Outcome::kFinished;
  }
  r.log.Error("failed to move file to gone folder",
              {log::Err(Error{ErrorCode::kIo, "no free name in the gone folder for " + path})});
  return Outcome::kFailed;
}

Outcome RemoveFromFolder(const Removal& r, const platform::BeneathEntry& file,
                         const std::string& path) {
  r.log.Info("removing", {log::Str("file", path)});
  if (r.dry_run) return Outcome::kPreviewed;
  if (auto removed = platform::RemoveEntry(file); !removed) {
    r.log.Error("failed to remove", {log::Str("file", path), log::Holders(removed.error())});
    return Outcome::kFailed;
  }
  return Outcome::kFinished;
}

// A file whose status can't be read: gone already, or given up on (and
// maybe still there).
Outcome StatusFailed(const Removal& r, const Error& error, const std::string& path) {
  if (error.IsNotFound()) {
    r.log.Info("already gone, ignoring", {log::Str("file", path)});
    return Outcome::kFinished;
  }
  r.log.Error("can't get status,giving up", {log::Str("file", path)});
  return Outcome::kUnchecked;
}

Outcome HandleKey(Removal& r, const std::string& key) {
  auto path = TouchablePath(r, key);
  if (!path) return RefuseKey(r, key, path.error());
  if (!r.root) return StatusFailed(r, r.root.error(), *path);
  const std::string relative = *ToRelativeOSPath(key);

  auto file = r.root->Entry(relative, false, 0);
  if (!file) {
    // A key below a link inside the folder is refused like one that climbs.
    if (file.error().code == ErrorCode::kRefused) return RefuseKey(r, key, file.error());
    return StatusFailed(r, file.error(), *path);
  }
  if (auto status = platform::StatEntry(*file, true); !status) {
    return StatusFailed(r, status.error(), *path);
  }
  // Another name of a kept key's file: taking it would take that file.
  if (auto kept = r.listed.SameFileAs(key, relative)) {
    r.log.Info("kept, the same file as a listed key", {log::Str("file", *path), log::Str("key", *kept)});
    return Outcome::kFinished;
  }
  return r.Moves() ? MoveToGoneFolder(r, *file, *path, relative) : RemoveFromFolder(r, *file, *path);
}

void Reply(ReplyWriter* replies, std::string_view text) {
  if (replies != nullptr) replies->Write(text);
}

}  // namespace

std::vector<std::string> RemovalOutcome::KeptKeys() const {
  std::vector<std::string> kept = failed_keys;
  kept.insert(kept.end(), unchecked_keys.begin(), unchecked_keys.end());
  return kept;
}

Result<RemovalOutcome> RemoveGone(const std::vector<std::string>& keys,
                                  const std::string& gone_folder, const std::string& folder,
                                  bool dry_run, ReplyWriter* replies, WorkCounters* progress,
                                  const FileList* listed, ProgressSink* recorder) {
  if (progress != nullptr) {
    progress->files_total = static_cast<int64_t>(keys.size());
    progress->totals_known = true;
  }
  Removal removal{gone_folder,
                  folder,
                  dry_run,
                  log::InternalLog(),
                  platform::BeneathRoot::Open(folder, false, 0),
                  std::nullopt,
                  ListedFiles(listed, folder)};
  const std::string total = std::to_string(keys.size());
  RemovalOutcome result;
  for (size_t i = 0; i < keys.size(); ++i) {
    const std::string& key = keys[i];
    const Outcome outcome = HandleKey(removal, key);
    if (progress != nullptr) progress->AddDone(1, 0);
    if (outcome == Outcome::kFailed) {
      result.failed_keys.push_back(key);
      Reply(replies, "[X]" + key + "\n");
      continue;
    }
    if (outcome == Outcome::kUnchecked) result.unchecked_keys.push_back(key);
    if (outcome == Outcome::kFinished && recorder != nullptr) {
      const std::string moved_to = gone_folder.empty() ? "" : ToOSPath(gone_folder, key).value_or("");
      recorder->Gone(key, ToOSPath(folder, key).value_or(""), moved_to);
    }
    if (outcome != Outcome::kPreviewed) Reply(replies, "[F]" + key + "\n");
    Reply(replies, "[%]" + std::to_string(i) + "/" + total + "\n");
  }
  return result;
}

}  // namespace tf
