// The road of one update, written once: make sure a local list exists,
// compare it with the server list, take gone files out, fetch changed and
// new files, and store what the folder now holds. `upd` and the
// interactive `update` run it whole, each through its own reporter;
// `updatefiles` and `deletefiles` take the pieces they share with it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <set>
#include <vector>

#include "base/reply_writer.h"
#include "base/result.h"
#include "base/work_counters.h"
#include "internal/download/download_batch.h"
#include "internal/listfile/progress_writer.h"
#include "internal/lists/file_list.h"
#include "local_bootstrap.h"
#include "release_memory.h"
#include "settings.h"

namespace tf {

/// How far the removal and the downloads of one run have come.
struct UpdateCounters {
  WorkCounters removal;
  WorkCounters download;
};

/// What a front end says at each step of the road, in its own words. The
/// road decides what happens; a reporter only tells it.
class UpdateReporter {
 public:
  virtual ~UpdateReporter() = default;
  /// Where the removal and download progress lines go (null: nowhere).
  virtual ReplyWriter* Replies() = 0;
  /// The run was refused before it changed anything (another update holds
  /// the folder, or it does not fit); the cause is logged already.
  virtual void Refused() = 0;
  /// The lists did not load; the run ends here.
  virtual void CompareFailed(const Error& error) = 0;
  /// The lists compared: `downloads` keys to fetch, `compared.keys.gone`
  /// to remove.
  virtual void Compared(const ComparedLists& compared, size_t downloads) = 0;
  virtual void NothingToRemove() = 0;
  virtual void NothingToDownload() = 0;
  /// The downloads could not be set up; the run ends here.
  virtual void DownloadsFailed(const Error& error) = 0;
  /// The local list is about to be stored at `target`.
  virtual void Persisting(const std::string& target) = 0;
  /// Counters the road advances while it removes and while it downloads,
  /// for a progress display; null: nobody watches.
  virtual UpdateCounters* Counters() { return nullptr; }
};

enum class UpdateEnd {
  kDone,        // every step ran and every file is in step
  kSomeFailed,  // every step ran, but a file was not removed or fetched, or the list not stored
  kStopped,     // refused, or a step could not run (lists not loaded, downloads not set up)
};

/// Runs the road once with the Settings as they stand, holding the update
/// lock throughout and checking the room before anything is removed. A
/// dry run stores the list at `filea` + `dry_run_suffix` instead of
/// `filea`. The caller has made sure `filea`, `fileb`, `folder` and
/// `baseurl` are set.
UpdateEnd runUpdate(const Settings& settings, std::string_view dry_run_suffix,
                    UpdateReporter& reporter);

// --- The pieces, for the commands that take part of the road ---

/// What a removal left behind.
struct Removed {
  /// Keys whose file may still be on disk: the stored list keeps their
  /// local entries, so the next run deals with them again.
  std::vector<std::string> kept;
  bool any_failed = false;  // a key was reported "[X]"
};

/// The keys of `server` that name another key's file on disk (see
/// FindKeyCollisions): all of them with `whole_list`, else those among
/// `keys`. Each is logged at Error "key names the same file as another
/// key" (`key`, `other`) and told "[X]" to `replies` when given; none may
/// be fetched or recorded.
std::set<std::string> refuseCollisions(const FileList& server, const std::vector<std::string>& keys,
                                       ReplyWriter* replies, bool whole_list);

/// Moves the files of `keys` into `gonefolder`, or deletes them, as the
/// Settings say, with progress lines to `replies` and counts to `progress`
/// when given, and each file gone told to `recorder` when given. A key
/// whose file is the file of a key of `listed` (when given) is left alone.
Removed removeKeys(const Settings& settings, const std::vector<std::string>& keys,
                   ReplyWriter* replies, WorkCounters* progress = nullptr,
                   const FileList* listed = nullptr, ProgressSink* recorder = nullptr);

/// Fetches `keys` from `baseurl` into `folder`, each checked against its
/// entry in `server`, with progress lines to `replies` and counts to
/// `progress` when given; each file in place is told to `recorder`, which
/// also hands out the partial files earlier runs left.
[[nodiscard]]
Result<DownloadOutcome> fetchKeys(const Settings& settings, const std::vector<std::string>& keys,
                                  const FileList& server, ReplyWriter* replies,
                                  WorkCounters* progress = nullptr,
                                  ProgressSink* recorder = nullptr);

/// The record of this run's progress beside the local list, or none: not
/// in a dry run, not for a local list given by URL (nothing is stored
/// then), nor when it can't be written (logged; the run goes on as
/// before, losing its progress to an interruption).
std::unique_ptr<ProgressWriter> recordProgress(const Settings& settings);

/// A local list loaded from a URL is the server's: it is never written
/// back.
bool storesLocalList(const Settings& settings);

/// Stores `list` as the local list: at `filea`, or in a dry run at `filea`
/// + `dry_run_suffix`, telling `reporter` first; then remembers `release`,
/// the statement the server list came with (release_memory.h). Nothing
/// when `filea` is a URL. False when the save failed (logged).
bool persistList(const Settings& settings, std::string_view dry_run_suffix, const FileList& list,
                 const std::optional<ReleaseStatement>& release, UpdateReporter& reporter);

}  // namespace tf
