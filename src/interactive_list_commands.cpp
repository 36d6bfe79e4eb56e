// check, repair, checksizes and checkmissing: inspecting and repairing the
// local list without downloading anything.
#include <string>

#include "interactive_commands.h"
#include "internal/listfile/list_file.h"
#include "internal/tree/list_repair.h"
#include "list_companions.h"
#include "local_bootstrap.h"
#include "log/logger.h"
#include "recheck_step.h"
#include "update_lock.h"

namespace tf {
namespace {

/// Loads the local list; on failure logs, replies, and the mode ends.
std::optional<FileList> loadLocalOrEndMode(const Settings& settings, ReplyWriter& replies) {
  Result<FileList> local =
      LoadList(settings.filea, settings.verifykey.CheckForLocalList(settings.filea, settings.release),
               TransferRetry(settings));
  if (!local) {
    log::AppLog().Error("failed to load filea", {log::Err(local.error())});
    replies.Write("error, failed to load filea\n");
    return std::nullopt;
  }
  return std::move(*local);
}

/// While another process updates the folder: the answer of a local list
/// that does not load (the lock has logged why), and the mode ends.
Next refusedAsUnloadable(ReplyWriter& replies) {
  replies.Write("error, failed to load filea\n");
  return Next::kEndMode;
}

/// What a dry run does instead of saving: one record per entry.
void logHashed(const FileList& list) {
  for (const auto& [key, entry] : list) {
    log::AppLog().Info("hashed", {log::Str("file", key), log::Str("md5", entry.Hash),
                                  log::Int("size", entry.Size)});
  }
}

/// Saves `list` to `filea` unless this is a dry run. A failed save is not
/// reported to the launcher: the list file keeps its former content.
void saveOrLog(const Settings& settings, const FileList& list, std::string_view done_message) {
  if (settings.dry_run) {
    logHashed(list);
    return;
  }
  // A list loaded from a URL is never written back.
  if (!IsUrl(settings.filea)) (void)SaveList(list, settings.filea);
  log::AppLog().Info(done_message, {log::Int("hashed files", static_cast<int64_t>(list.size()))});
}

/// The shared course of checksizes and checkmissing.
template <class Refresh>
Next refreshList(Settings& settings, ReplyWriter& replies, Refresh refresh,
                 std::string_view done_message) {
  if (settings.folder.empty() || settings.filea.empty()) {
    replies.Write("error, missing infileA &/ folder\n");
    replies.Write("ok\n");
    return Next::kContinue;
  }
  const std::optional<UpdateLock> lock = lockForUpdate(settings);
  if (!lock) return refusedAsUnloadable(replies);
  checkLocal(settings);
  const std::optional<FileList> local = loadLocalOrEndMode(settings, replies);
  if (!local) return Next::kEndMode;
  saveOrLog(settings, WithoutListFiles(refresh(*local, settings.folder), settings.folder,
                                       settings.filea),
            done_message);
  replies.Write("ok\n");
  return Next::kContinue;
}

}  // namespace

Next check(Settings& settings, ReplyWriter& replies) {
  if (settings.filea.empty() || settings.fileb.empty() || settings.folder.empty()) {
    replies.Write("error, missing infileA &/ InfileB &/ folder\n");
    return Next::kContinue;
  }
  const std::optional<UpdateLock> lock = lockForUpdate(settings);
  if (!lock) {
    replies.Write("error, check log\n");  // as when a list does not load
    return Next::kContinue;
  }
  const std::vector<std::string> unknown =
      checkLocalFindingUnknown(settings).value_or(std::vector<std::string>{});
  const Result<ComparedLists> compared =
      loadAndCompare(settings, recheckStep(settings));
  if (!compared) {
    // loadAndCompare has logged the cause.
    replies.Write("error, check log\n");
    return Next::kContinue;
  }
  const KeyDifferences& keys = compared->keys;
  if (unknown.empty() && keys.changed.empty() && keys.added.empty() && keys.gone.empty()) {
    replies.Write("[N]\nok\n");
    return Next::kContinue;
  }
  replies.Write("[S]\n");
  for (const std::string& key : keys.changed) replies.Write("[C]" + key + "\n");
  for (const std::string& key : keys.added) replies.Write("[m]" + key + "\n");
  for (const std::string& key : keys.gone) replies.Write("[D]" + key + "\n");
  for (const std::string& path : unknown) replies.Write("[U]" + path + "\n");
  replies.Write("[E]\nok\n");
  return Next::kContinue;
}

Next repair(Settings& settings, ReplyWriter& replies) {
  if (settings.folder.empty() || settings.filea.empty()) {
    replies.Write("error, missing infileA &/ folder\n");
    return Next::kEndMode;
  }
  const std::optional<UpdateLock> lock = lockForUpdate(settings);
  if (!lock) return refusedAsUnloadable(replies);
  checkLocal(settings);
  const std::optional<FileList> local = loadLocalOrEndMode(settings, replies);
  if (!local) return Next::kEndMode;

  RebuiltList rebuilt = RebuildHashes(*local, settings.folder, settings.ignoreunkown);
  // The local list may lie in the folder, with its lock beside it.
  rebuilt.list = WithoutListFiles(std::move(rebuilt.list), settings.folder, settings.filea);
  rebuilt.unknown_files = WithoutListFilePaths(std::move(rebuilt.unknown_files), settings.filea);
  if (!rebuilt.unknown_files.empty()) {
    log::AppLog().Info("unkown files found, ignoring",
                       {log::Int("#files", static_cast<int64_t>(rebuilt.unknown_files.size()))});
    for (const std::string& path : rebuilt.unknown_files) {
      log::AppLog().Info("ignored", {log::Str("filenae", path)});
    }
  }
  saveOrLog(settings, rebuilt.list, "repair done");
  replies.Write("ok\n");
  return Next::kContinue;
}

Next checksizes(Settings& settings, ReplyWriter& replies) {
  return refreshList(settings, replies, RebuildSizes, "checksizes done");
}

Next checkmissing(Settings& settings, ReplyWriter& replies) {
  return refreshList(settings, replies, RemoveMissing, "checkmissing done");
}

}  // namespace tf
