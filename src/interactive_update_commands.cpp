// The interactive commands that change the folder: `update`, `updatefiles`,
// `deletefiles` and `selfupdate`. Each writes its replies, and the progress
// lines of the operations it calls, as it goes.
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "interactive_commands.h"
#include "internal/apply/removal.h"
#include "internal/apply/self_replace.h"
#include "internal/download/download_batch.h"
#include "internal/listfile/list_file.h"
#include "local_bootstrap.h"
#include "log/logger.h"
#include "update_record.h"
#include "platform/fs.h"

namespace tf {
namespace {

// The launcher joins keys with "|". Every part counts, empty ones too, so
// an empty argument is one empty key.
std::vector<std::string> SplitKeyList(std::string_view argument) {
  std::vector<std::string> keys;
  size_t start = 0;
  while (true) {
    const size_t bar = argument.find('|', start);
    if (bar == std::string_view::npos) {
      keys.emplace_back(argument.substr(start));
      return keys;
    }
    keys.emplace_back(argument.substr(start, bar - start));
    start = bar + 1;
  }
}

// Where a command stores the local list: a dry run leaves `filea` alone
// and writes a companion beside it.
std::string PersistTarget(const Settings& settings) {
  return settings.dry_run ? settings.filea + ".dryrun" : settings.filea;
}

void Persist(const FileList& list, const std::string& target) {
  log::AppLog().Info("persisting hashlist", {log::Url("filename", target)});
  StoreList(list, target);
}

}  // namespace

Next update(Settings& settings, ReplyWriter& replies) {
  if (settings.filea.empty() || settings.fileb.empty() || settings.folder.empty() ||
      settings.baseurl.empty()) {
    replies.Write("error, missing infileA &/ InfileB &/ folder &/ baseurl \n");
    replies.Write("[/]\nok\n");
    return Next::kContinue;
  }

  checkLocal(settings);
  auto compared = loadAndCompare(settings.filea, settings.fileb, settings.verifykey,
                                 TransferRetry(settings));

  std::vector<std::string> downloads;
  size_t gone_count = 0;
  if (compared) {
    downloads = compared->keys.changed;
    downloads.insert(downloads.end(), compared->keys.added.begin(), compared->keys.added.end());
    gone_count = compared->keys.gone.size();
  }
  log::AppLog().Info("hash compare results",
                     {log::Int("Changed/New Files", static_cast<int64_t>(downloads.size())),
                      log::Int("Gone", static_cast<int64_t>(gone_count))});
  if (!compared) {
    log::AppLog().Error("failed to compare", {log::Err(compared.error())});
    replies.Write("error,compare failed\n");
    return Next::kEndMode;
  }

  // Keys whose file may still be on disk: the stored list keeps their
  // local entries, so the next update deals with them again.
  std::vector<std::string> kept;
  if (!compared->keys.gone.empty()) {
    if (auto removal = RemoveGone(compared->keys.gone, settings.gonefolder, settings.folder,
                                  settings.dry_run, &replies)) {
      kept = removal->KeptKeys();
    }
  } else {
    log::AppLog().Info("nothing to remove");
  }

  if (downloads.empty()) {
    replies.Write("nothing to download\n");
    replies.Write("[/]\nok\n");
    return Next::kContinue;
  }

  auto outcome = ProcessDownloads(settings.baseurl, downloads, settings.folder, settings.workers,
                                  settings.dry_run, &replies, &compared->server,
                                  TransferRetry(settings));
  if (!outcome) {
    log::AppLog().Error("update failed", {log::Err(outcome.error())});
    replies.Write("error, update failed\n");
    return Next::kEndMode;
  }
  if (!IsUrl(settings.filea)) {
    kept.insert(kept.end(), outcome->failed_keys.begin(), outcome->failed_keys.end());
    Persist(ListAfterUpdate(compared->local, compared->server, kept), PersistTarget(settings));
  }
  replies.Write("[/]\nok\n");
  return Next::kContinue;
}

Next updatefiles(Settings& settings, std::string_view argument, ReplyWriter& replies) {
  const std::vector<std::string> keys = SplitKeyList(argument);

  // The server list comes first: every body is checked against its entry
  // before it replaces a file, and a key it lacks is not fetched at all.
  auto server = LoadList(settings.fileb, settings.verifykey.Check(), TransferRetry(settings));
  if (!server) {
    replies.Write("error, could not load server hashlist\n");
    log::AppLog().Error("failed to load hashlist from cdn", {log::Err(server.error())});
    replies.Write("[!]\nok\n");
    return Next::kEndMode;
  }

  auto outcome = ProcessDownloads(settings.baseurl, keys, settings.folder, settings.workers,
                                  settings.dry_run, &replies, &*server, TransferRetry(settings));
  if (outcome) {
    log::AppLog().Info("Downloads done, updating local hash file next");
  } else {
    log::AppLog().Info("Downloads done, updating local hash file next",
                       {log::Err(outcome.error())});
  }

  if (IsUrl(settings.filea)) {
    replies.Write("[!]\nok\n");
    return Next::kContinue;
  }

  auto local = LoadList(settings.filea, settings.verifykey.CheckForLocalList(settings.filea),
               TransferRetry(settings));
  if (!local) {
    replies.Write("error, could not load local hashlist\n");
    log::AppLog().Error("failed to load local hashlist", {log::Err(local.error())});
    replies.Write("[!]\nok\n");
    return Next::kEndMode;
  }

  const auto log_counts = [&](std::string_view message, const FileList& list) {
    log::AppLog().Info(message, {log::Int("srv entries", static_cast<int64_t>(server->size())),
                                 log::Int("local entries", static_cast<int64_t>(list.size())),
                                 log::Int("input filelist", static_cast<int64_t>(keys.size()))});
  };
  log_counts("loaded srv and local hashlist", *local);

  std::vector<std::string> listed;
  for (const std::string& key : keys) {
    log::AppLog().Info("updating hash", {log::Str("file", key)});
    if (!server->contains(key)) {
      // The key goes out literally: it is data, not a format.
      replies.Write("error, file not in server hashlist:" + key + "\n");
      log::AppLog().Error("file not in server hashlist", {log::Str("file", key)});
      continue;
    }
    listed.push_back(key);
  }
  // A run that could not start fetched nothing; a dry run counts every
  // key it would fetch as fetched, as it reports them.
  const std::vector<std::string>& failed = outcome ? outcome->failed_keys : listed;
  const FileList updated = RecordDownloads(*local, *local, *server, listed, failed);

  log_counts("local hashlist updated", updated);
  Persist(updated, PersistTarget(settings));
  replies.Write("[!]\nok\n");
  return Next::kContinue;
}

Next deletefiles(Settings& settings, std::string_view argument, ReplyWriter& replies) {
  const std::vector<std::string> keys = SplitKeyList(argument);
  const auto removal =
      RemoveGone(keys, settings.gonefolder, settings.folder, settings.dry_run, &replies);

  auto local = LoadList(settings.filea, settings.verifykey.CheckForLocalList(settings.filea),
               TransferRetry(settings));
  if (!local) {
    log::AppLog().Error("failed to load filea", {log::Err(local.error())});
    replies.Write("error, failed to load filea\n");
    return Next::kEndMode;
  }
  // A file that may still be on disk keeps its entry, so it is tried again.
  std::unordered_set<std::string> kept;
  if (removal) {
    for (std::string& key : removal->KeptKeys()) kept.insert(std::move(key));
  }
  for (const std::string& key : keys) {
    if (!kept.contains(key)) local->erase(key);
  }
  // Saved in a dry run as well: the launcher asked for these keys to leave
  // the list, and a dry run only spares the files themselves. A list loaded
  // from a URL is never written back.
  if (!IsUrl(settings.filea)) StoreList(*local, settings.filea);
  replies.Write("[&]\nok\n");
  return Next::kContinue;
}

Next selfupdate(Settings&, std::string_view path, ReplyWriter& replies) {
  const std::string new_path(path);
  auto status = platform::Stat(new_path);
  if (!status && status.error().IsNotFound()) {
    replies.Write("error, missing replacement file " + new_path + "\n");
    log::AppLog().Error("could not find new binary to update with", {log::Err(status.error())});
    replies.Write("ok\n");
    return Next::kContinue;
  }
  // ReplaceSelf logs every step and failure itself; the launcher gets no
  // reply either way.
  (void)ReplaceSelf(new_path);
  return Next::kContinue;
}

}  // namespace tf
