// The interactive commands that change the folder: `update`, `updatefiles`,
// `deletefiles` and `selfupdate`. Each writes its replies, and the progress
// lines of the operations it calls, as it goes.
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "interactive_commands.h"
#include "internal/apply/self_replace.h"
#include "internal/listfile/list_file.h"
#include "log/logger.h"
#include "platform/fs.h"
#include "update_lock.h"
#include "update_record.h"
#include "update_room.h"
#include "release_memory.h"
#include "update_run.h"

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

// Where a dry run of the interactive commands stores the local list, so
// `filea` stays as it was.
constexpr std::string_view kDryRunSuffix = ".dryrun";

void LogCompareResults(size_t downloads, size_t gone) {
  log::AppLog().Info("hash compare results",
                     {log::Int("Changed/New Files", static_cast<int64_t>(downloads)),
                      log::Int("Gone", static_cast<int64_t>(gone))});
}

// The update road told as protocol replies: every removal and download
// writes its line as it happens, so the launcher can show progress.
class ProtocolReplies final : public UpdateReporter {
 public:
  explicit ProtocolReplies(ReplyWriter& replies) : replies_(replies) {}

  ReplyWriter* Replies() override { return &replies_; }
  void Refused() override { replies_.Write("error, update failed\n"); }
  void CompareFailed(const Error& error) override {
    // The counts are logged before the outcome is looked at: nothing.
    LogCompareResults(0, 0);
    log::AppLog().Error("failed to compare", {log::Err(error)});
    replies_.Write("error,compare failed\n");
  }
  void Compared(const ComparedLists& compared, size_t downloads) override {
    LogCompareResults(downloads, compared.keys.gone.size());
  }
  void NothingToRemove() override { log::AppLog().Info("nothing to remove"); }
  void NothingToDownload() override { replies_.Write("nothing to download\n"); }
  void DownloadsFailed(const Error& error) override {
    log::AppLog().Error("update failed", {log::Err(error)});
    replies_.Write("error, update failed\n");
  }
  void Persisting(const std::string& target) override {
    log::AppLog().Info("persisting hashlist", {log::Url("filename", target)});
  }

 private:
  ReplyWriter& replies_;
};

// updatefiles and deletefiles refused before they touched anything: the
// words of a refused update, then their own end, and the mode goes on.
Next Refused(ReplyWriter& replies, std::string_view end) {
  replies.Write("error, update failed\n");
  replies.Write(end);
  return Next::kContinue;
}

}  // namespace

Next update(Settings& settings, ReplyWriter& replies) {
  if (settings.filea.empty() || settings.fileb.empty() || settings.folder.empty() ||
      settings.baseurl.empty()) {
    replies.Write("error, missing infileA &/ InfileB &/ folder &/ baseurl \n");
    replies.Write("[/]\nok\n");
    return Next::kContinue;
  }
  ProtocolReplies reporter(replies);
  if (runUpdate(settings, kDryRunSuffix, reporter) == UpdateEnd::kStopped) return Next::kEndMode;
  replies.Write("[/]\nok\n");
  return Next::kContinue;
}

Next updatefiles(Settings& settings, std::string_view argument, ReplyWriter& replies) {
  const std::vector<std::string> keys = SplitKeyList(argument);
  const std::optional<UpdateLock> lock = lockForUpdate(settings);
  if (!lock) return Refused(replies, "[!]\nok\n");

  // The server list comes first: every body is checked against its entry
  // before it replaces a file, and a key it lacks is not fetched at all.
  const auto accepted = acceptedReleases(settings);
  std::optional<ReleaseStatement> release;
  auto server = accepted ? LoadList(settings.fileb, serverListCheck(settings, &*accepted, &release),
                                    TransferRetry(settings))
                         : Result<FileList>(std::unexpected(accepted.error()));
  if (!server) {
    replies.Write("error, could not load server hashlist\n");
    log::AppLog().Error("failed to load hashlist from cdn", {log::Err(server.error())});
    replies.Write("[!]\nok\n");
    return Next::kEndMode;
  }

  const std::set<std::string> refused = refuseCollisions(*server, keys, &replies, false);
  std::vector<std::string> fetched = keys;
  std::erase_if(fetched, [&](const std::string& key) { return refused.contains(key); });
  const int64_t need = RoomNeeded(SizesOnDisk(settings.folder, fetched), *server, fetched,
                                  settings.workers, BytesInPartialFiles(settings, fetched, *server));
  if (!roomFits(settings, need)) return Refused(replies, "[!]\nok\n");

  // Recorded as they land, for an interruption before the list is saved.
  std::unique_ptr<ProgressWriter> progress = recordProgress(settings);
  auto outcome = fetchKeys(settings, fetched, *server, &replies, nullptr, progress.get());
  progress.reset();  // the save below takes in what it recorded
  if (outcome) {
    log::AppLog().Info("Downloads done, updating local hash file next");
  } else {
    log::AppLog().Info("Downloads done, updating local hash file next",
                       {log::Err(outcome.error())});
  }

  if (!storesLocalList(settings)) {
    replies.Write("[!]\nok\n");
    return Next::kContinue;
  }

  auto local = LoadList(settings.filea, settings.verifykey.CheckForLocalList(settings.filea, settings.release),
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
    if (refused.contains(key)) continue;  // not fetched, and not recorded
    listed.push_back(key);
  }
  // A run that could not start fetched nothing; a dry run counts every
  // key it would fetch as fetched, as it reports them.
  const std::vector<std::string>& failed = outcome ? outcome->failed_keys : listed;
  const FileList updated = RecordDownloads(*local, *local, *server, listed, failed);

  log_counts("local hashlist updated", updated);
  ProtocolReplies reporter(replies);
  (void)persistList(settings, kDryRunSuffix, updated, release, reporter);
  replies.Write("[!]\nok\n");
  return Next::kContinue;
}

Next deletefiles(Settings& settings, std::string_view argument, ReplyWriter& replies) {
  const std::vector<std::string> keys = SplitKeyList(argument);
  const std::optional<UpdateLock> lock = lockForUpdate(settings);
  if (!lock) return Refused(replies, "[&]\nok\n");
  std::unique_ptr<ProgressWriter> progress = recordProgress(settings);
  Removed removed = removeKeys(settings, keys, &replies, nullptr, nullptr, progress.get());
  progress.reset();  // the save below takes in what it recorded

  auto local = LoadList(settings.filea, settings.verifykey.CheckForLocalList(settings.filea, settings.release),
               TransferRetry(settings));
  if (!local) {
    log::AppLog().Error("failed to load filea", {log::Err(local.error())});
    replies.Write("error, failed to load filea\n");
    return Next::kEndMode;
  }
  // A file that may still be on disk keeps its entry, so it is tried again.
  const std::unordered_set<std::string> kept(std::make_move_iterator(removed.kept.begin()),
                                             std::make_move_iterator(removed.kept.end()));
  for (const std::string& key : keys) {
    if (!kept.contains(key)) local->erase(key);
  }
  // Saved in a dry run as well: the launcher asked for these keys to leave
  // the list, and a dry run only spares the files themselves. A list loaded
  // from a URL is never written back.
  if (storesLocalList(settings)) StoreList(*local, settings.filea);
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
