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
#include "persist_policy.h"

namespace tf {
namespace {

// Flushed at once: scripts read these lines while the run goes on, and the
// failure line has no line break to push it out.
void Say(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

void upd(const Settings& settings) {
  if (settings.filea.empty() || settings.fileb.empty() || settings.folder.empty() ||
      settings.baseurl.empty()) {
    std::fputs("please set folder (-f) , infilea (-a) , infileb (-b) , and baseurl (-u)\n",
               stderr);
    printHelp();
    return;
  }

  checkLocal(settings);
  auto compared = loadAndCompare(settings.filea, settings.fileb, settings.verifykey);
  if (!compared) {
    log::AppLog().Error("load and compare failed, exiting", {log::Err(compared.error())});
    return;
  }
  const KeyDifferences& keys = compared->keys;

  std::vector<std::string> downloads = keys.changed;
  downloads.insert(downloads.end(), keys.added.begin(), keys.added.end());

  Say("Changed/New Files: " + std::to_string(downloads.size()) +
      " , Files Gone: " + std::to_string(keys.gone.size()) +
      " , CurrentFiles: " + std::to_string(compared->local.size()) +
      " , NewFiles: " + std::to_string(compared->server.size()) + "\n");

  if (keys.gone.empty()) {
    Say("nothing to remove\n");
  } else {
    (void)RemoveGone(keys.gone, settings.gonefolder, settings.folder, settings.dry_run, nullptr);
  }

  if (downloads.empty()) {
    Say("nothing to download\n");
    return;
  }

  auto outcome = ProcessDownloads(settings.baseurl, downloads, settings.folder, settings.workers,
                                  settings.dry_run, nullptr, &compared->server);
  if (!outcome) {
    Say("-- update failed: " + outcome.error().message);
    return;
  }

  // A list loaded from a URL is never written back.
  if (IsUrl(settings.filea)) return;

  const std::string target = settings.dry_run ? settings.filea + ".dr" : settings.filea;
  Say("persisting hashlist to " + target + "\n");
  StoreList(ListAfterUpdate(compared->local, compared->server, outcome->failed_keys), target);
}

}  // namespace tf
