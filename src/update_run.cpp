#include "update_run.h"

#include <string_view>

#include "internal/apply/removal.h"
#include "internal/lists/key_collisions.h"
#include "internal/listfile/list_file.h"
#include "internal/listfile/progress_record.h"
#include "log/logger.h"
#include "platform/fs.h"
#include "recheck_step.h"
#include "update_lock.h"
#include "update_record.h"
#include "update_room.h"

namespace tf {
namespace {

// The last batch of facts may not be on stable storage yet: the stored
// list leaves them out, and the record gets them back after the save, to
// be believed until the machine restarts. Waiting for them instead would
// flush everything just written before the run may end.
// A refused key is never recorded: its file is another key's.
bool storeRunEnd(const Settings& settings, std::string_view dry_run_suffix,
                 const ComparedLists& compared, std::vector<std::string> kept,
                 const std::set<std::string>& refused, ProgressWriter* recorder,
                 UpdateReporter& reporter) {
  const std::vector<ProgressEntry> unmarked =
      recorder != nullptr ? recorder->Finish() : std::vector<ProgressEntry>{};
  for (const ProgressEntry& fact : unmarked) kept.push_back(fact.key);
  FileList after = ListAfterUpdate(compared.local, compared.server, kept);
  for (const std::string& key : refused) after.erase(key);
  const bool stored = persistList(settings, dry_run_suffix, after, compared.release, reporter);
  if (stored && !unmarked.empty()) (void)AppendProgressRecords(settings.filea, unmarked);
  return stored;
}

}  // namespace

UpdateEnd runUpdate(const Settings& settings, std::string_view dry_run_suffix,
                    UpdateReporter& reporter) {
  const std::optional<UpdateLock> lock = lockForUpdate(settings);
  if (!lock) {
    reporter.Refused();
    return UpdateEnd::kStopped;
  }
  // The recheck's cache is read while the local list is looked at.
  const LocalListStep recheck = recheckStep(settings);
  std::optional<FileList> local;
  checkLocal(settings, &local);
  auto compared = loadAndCompare(settings, recheck, std::move(local));
  if (!compared) {
    reporter.CompareFailed(compared.error());
    return UpdateEnd::kStopped;
  }
  const KeyDifferences& keys = compared->keys;
  // A key both changed and new is fetched twice; the download batch runs
  // the two one after the other.
  std::vector<std::string> downloads = keys.changed;
  downloads.insert(downloads.end(), keys.added.begin(), keys.added.end());
  reporter.Compared(*compared, downloads.size());

  // Keys naming another key's file are refused in every run, whether or
  // not they would be fetched in this one.
  const std::set<std::string> refused =
      refuseCollisions(compared->server, downloads, reporter.Replies(), true);
  std::erase_if(downloads, [&](const std::string& key) { return refused.contains(key); });
  if (!downloads.empty()) {
    const int64_t need =
        RoomNeeded(compared->local, compared->server, downloads, settings.workers,
                   BytesInPartialFiles(settings, downloads, compared->server));
    if (!roomFits(settings, need)) {
      reporter.Refused();
      return UpdateEnd::kStopped;
    }
  }
  UpdateCounters* const counters = reporter.Counters();

  // From here on every file put in place or taken out is recorded as it
  // happens, so an interruption costs only what was under way. A run with
  // nothing to do records nothing, unless an earlier run left a record
  // whose partial files may now be unwanted.
  const bool record = !downloads.empty() || !keys.gone.empty() ||
                      platform::Stat(ProgressRecordPath(settings.filea)).has_value();
  // A save an earlier run was cut off in may have left its temporary file,
  // which its record names; a run that stores no list would otherwise keep
  // it for ever. Cleared before this run's recorder holds the record open.
  if (record && !settings.dry_run && storesLocalList(settings)) {
    RemoveLeftoverTemporaries(settings.filea);
  }
  std::unique_ptr<ProgressWriter> recorder = record ? recordProgress(settings) : nullptr;
  if (recorder) {
    // Ordered: the keys come from a server's list, and no choice of them
    // may make a lookup slow.
    const std::set<std::string_view> fetched(downloads.begin(), downloads.end());
    recorder->CleanPartials([&](std::string_view key, const FileEntry& entry) {
      const auto listed = compared->server.find(key);
      return fetched.contains(key) && listed != compared->server.end() && listed->second == entry;
    });
  }

  Removed removed;
  if (keys.gone.empty()) {
    reporter.NothingToRemove();
  } else {
    removed = removeKeys(settings, keys.gone, reporter.Replies(),
                         counters != nullptr ? &counters->removal : nullptr, &compared->server,
                         recorder.get());
  }
  removed.any_failed = removed.any_failed || !refused.empty();

  if (downloads.empty()) {
    reporter.NothingToDownload();
    // Removals change what the folder holds as downloads do: a list that
    // still named the removed files would report them gone forever.
    // With nothing removed either, the local list already names what the
    // server list does: the release is installed as it stands.
    const bool stored =
        keys.gone.empty()
            ? rememberRelease(settings, compared->release)
            : storeRunEnd(settings, dry_run_suffix, *compared, removed.kept, refused,
                          recorder.get(), reporter);
    return removed.any_failed || !stored ? UpdateEnd::kSomeFailed : UpdateEnd::kDone;
  }

  auto outcome = fetchKeys(settings, downloads, compared->server, reporter.Replies(),
                           counters != nullptr ? &counters->download : nullptr, recorder.get());
  if (!outcome) {
    reporter.DownloadsFailed(outcome.error());
    return UpdateEnd::kStopped;
  }
  std::vector<std::string>& kept = removed.kept;
  kept.insert(kept.end(), outcome->failed_keys.begin(), outcome->failed_keys.end());
  const bool stored =
      storeRunEnd(settings, dry_run_suffix, *compared, kept, refused, recorder.get(), reporter);
  const bool any_failed = removed.any_failed || !outcome->failed_keys.empty() || !stored;
  return any_failed ? UpdateEnd::kSomeFailed : UpdateEnd::kDone;
}

std::set<std::string> refuseCollisions(const FileList& server, const std::vector<std::string>& keys,
                                       ReplyWriter* replies, bool whole_list) {
  // Ordered sets: the keys come from a server's list, and no choice of
  // them may make a lookup slow.
  std::set<std::string_view> wanted;
  if (!whole_list) wanted.insert(keys.begin(), keys.end());
  std::set<std::string> refused;
  for (const KeyCollision& collision : FindKeyCollisions(server)) {
    if (!whole_list && !wanted.contains(collision.key)) continue;
    log::AppLog().Error("key names the same file as another key",
                        {log::Str("key", collision.key), log::Str("other", collision.other)});
    if (replies != nullptr) replies->Write("[X]" + collision.key + "\n");
    refused.insert(collision.key);
  }
  return refused;
}

Removed removeKeys(const Settings& settings, const std::vector<std::string>& keys,
                   ReplyWriter* replies, WorkCounters* progress, const FileList* listed,
                   ProgressSink* recorder) {
  Removed removed;
  if (auto removal = RemoveGone(keys, settings.gonefolder, settings.folder, settings.dry_run,
                                replies, progress, listed, recorder)) {
    removed.kept = removal->KeptKeys();
    removed.any_failed = !removal->failed_keys.empty();
  }
  return removed;
}

Result<DownloadOutcome> fetchKeys(const Settings& settings, const std::vector<std::string>& keys,
                                  const FileList& server, ReplyWriter* replies,
                                  WorkCounters* progress, ProgressSink* recorder) {
  // Changed large files come as deltas where the list has block indexes
  // beside it.
  return ProcessDownloads(settings.baseurl, keys, settings.folder, settings.workers,
                          settings.dry_run, replies, &server, TransferRetry(settings),
                          settings.fileb, progress, recorder);
}

std::unique_ptr<ProgressWriter> recordProgress(const Settings& settings) {
  if (settings.dry_run || !storesLocalList(settings)) return nullptr;
  auto writer = ProgressWriter::Open(settings.filea);
  if (!writer) {
    log::AppLog().Warn("progress not recorded",
                       {log::Url("filea", settings.filea), log::Err(writer.error())});
    return nullptr;
  }
  return std::move(*writer);
}

bool storesLocalList(const Settings& settings) { return !IsUrl(settings.filea); }

bool persistList(const Settings& settings, std::string_view dry_run_suffix, const FileList& list,
                 const std::optional<ReleaseStatement>& release, UpdateReporter& reporter) {
  if (!storesLocalList(settings)) return true;
  const std::string target =
      settings.dry_run ? settings.filea + std::string(dry_run_suffix) : settings.filea;
  reporter.Persisting(target);
  // The release counts as installed once the list that names its files is.
  return StoreList(list, target) && rememberRelease(settings, release);
}

}  // namespace tf
