// `upd`: brings the folder in step with the server in one run, writing a
// few summary lines instead of protocol replies.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "batch_commands.h"
#include "help.h"
#include "internal/apply/removal.h"
#include "internal/download/download_batch.h"
#include "internal/listfile/list_file.h"
#include "local_bootstrap.h"
#include "log/logger.h"
#include "update_record.h"

namespace tf {
namespace {

// Flushed at once: scripts read these lines while the run goes on, and the
// failure line has no line break to push it out.
void Say(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

BatchStatus upd(const Settings& settings) {
  if (settings.filea.empty() || settings.fileb.empty() || settings.folder.empty() ||
      settings.baseurl.empty()) {
    std::fputs("please set folder (-f) , infilea (-a) , infileb (-b) , and baseurl (-u)\n",
               stderr);
    printHelp();
    return BatchStatus::kUsage;
  }

  checkLocal(settings);
  auto compared = loadAndCompare(settings.filea, settings.fileb, settings.verifykey,
                                 TransferRetry(settings));
  if (!compared) {
    log::AppLog().Error("load and compare failed, exiting", {log::Err(compared.error())});
    return BatchStatus::kFailed;
  }
  const KeyDifferences& keys = compared->keys;

  std::vector<std::string> downloads = keys.changed;
  downloads.insert(downloads.end(), keys.added.begin(), keys.added.end());

  Say("Changed/New Files: " + std::to_string(downloads.size()) +
      " , Files Gone: " + std::to_string(keys.gone.size()) +
      " , CurrentFiles: " + std::to_string(compared->local.size()) +
      " , NewFiles: " + std::to_string(compared->server.size()) + "\n");

  // Keys whose file may still be on disk: the stored list keeps their
  // local entries, so the next run deals with them again.
  std::vector<std::string> kept;
  bool any_failed = false;
  if (keys.gone.empty()) {
    Say("nothing to remove\n");
  } else if (auto removal = RemoveGone(keys.gone, settings.gonefolder, settings.folder,
                                       settings.dry_run, nullptr)) {
    kept = removal->KeptKeys();
    any_failed = !removal->failed_keys.empty();
  }

  if (downloads.empty()) {
    Say("nothing to download\n");
    return any_failed ? BatchStatus::kFailed : BatchStatus::kDone;
  }

  auto outcome = ProcessDownloads(settings.baseurl, downloads, settings.folder, settings.workers,
                                  settings.dry_run, nullptr, &compared->server,
                                  TransferRetry(settings));
  if (!outcome) {
    Say("-- update failed: " + outcome.error().message);
    return BatchStatus::kFailed;
  }
  any_failed = any_failed || !outcome->failed_keys.empty();
  kept.insert(kept.end(), outcome->failed_keys.begin(), outcome->failed_keys.end());

  // A list loaded from a URL is never written back.
  if (!IsUrl(settings.filea)) {
    const std::string target = settings.dry_run ? settings.filea + ".dr" : settings.filea;
    Say("persisting hashlist to " + target + "\n");
    if (!StoreList(ListAfterUpdate(compared->local, compared->server, kept), target)) {
      any_failed = true;
    }
  }
  return any_failed ? BatchStatus::kFailed : BatchStatus::kDone;
}

}  // namespace tf
