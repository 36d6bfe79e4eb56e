#include "recheck_step.h"

#include <future>
#include <memory>

#include "base/alongside.h"
#include "internal/listfile/list_file.h"
#include "internal/tree/cached_hashing.h"
#include "internal/tree/list_recheck.h"
#include "internal/tree/stat_cache.h"
#include "log/logger.h"
#include "platform/cpu_count.h"

namespace tf {

LocalListStep recheckStep(const Settings& settings) {
  if (!settings.recheck) return {};
  RecheckOptions options;
  // A list loaded by URL has no place beside it: every file is hashed.
  if (!IsUrl(settings.filea)) {
    options.cache_path = StatCachePath(settings.filea);
    options.list_path = settings.filea;
  }
  options.write_cache = !settings.dry_run;
  // The stat cache of a big folder is about as large as its list: it is
  // read on a thread of its own while the lists load.
  using Prepared = std::future<std::unique_ptr<CachedHashing>>;
  auto prepared = std::make_shared<Prepared>(
      RunAlongside([folder = settings.folder, options] { return PrepareRecheck(folder, options); },
                   platform::ProcessorCount() >= 2));
  return [&settings, options, prepared](FileList& local) {
    RecheckedList rechecked =
        RecheckList(local, settings.folder, options, prepared->valid() ? prepared->get() : nullptr);
    const RecheckCounts& counts = rechecked.counts;
    log::AppLog().Info("recheck done",
                       {log::Int("checked", counts.checked), log::Int("hashed", counts.hashed),
                        log::Int("changed", counts.changed), log::Int("missing", counts.missing)});
    local = std::move(rechecked.list);
  };
}

}  // namespace tf
