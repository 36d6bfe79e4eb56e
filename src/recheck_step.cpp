#include "recheck_step.h"

#include "internal/listfile/list_file.h"
#include "internal/tree/list_recheck.h"
#include "internal/tree/stat_cache.h"
#include "log/logger.h"

namespace tf {

LocalListStep recheckStep(const Settings& settings) {
  if (!settings.recheck) return {};
  return [&settings](FileList& local) {
    RecheckOptions options;
    // A list loaded by URL has no place beside it: every file is hashed.
    if (!IsUrl(settings.filea)) {
      options.cache_path = StatCachePath(settings.filea);
      options.list_path = settings.filea;
    }
    options.write_cache = !settings.dry_run;
    RecheckedList rechecked = RecheckList(local, settings.folder, options);
    const RecheckCounts& counts = rechecked.counts;
    log::AppLog().Info("recheck done",
                       {log::Int("checked", counts.checked), log::Int("hashed", counts.hashed),
                        log::Int("changed", counts.changed), log::Int("missing", counts.missing)});
    local = std::move(rechecked.list);
  };
}

}  // namespace tf
