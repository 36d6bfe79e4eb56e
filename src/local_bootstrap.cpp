#include "local_bootstrap.h"

#include <future>

#include "base/alongside.h"
#include "internal/listfile/list_file.h"
#include "internal/tree/folder_scan.h"
#include "internal/tree/list_repair.h"
#include "list_companions.h"
#include "log/logger.h"
#include "platform/cpu_count.h"
#include "platform/fs.h"
#include "release_memory.h"

namespace tf {
namespace {

// New folders made for a fresh install: owner and group only.
constexpr uint32_t kBootstrapFolderMode = 0770;

// Where an unloadable `filea` is kept: it may be a user's file given by
// mistake, so it is never deleted.
std::string AsidePath(const std::string& filea) { return filea + ".unreadable"; }

// The folder is already there: start from the server list, keeping only
// what the disk holds, so nothing is fetched that is already in place.
// Without `may_save` (a dry run that found an unreadable `filea` in the
// way) the list is built but not written.
std::optional<std::vector<std::string>> BuildFromServerList(const Settings& settings,
                                                            bool may_save) {
  auto& log = log::AppLog();
  log.Info("local folder already there, grabbing server hash file to start from");
  const auto accepted = acceptedReleases(settings);
  if (!accepted) return std::nullopt;
  auto server = LoadList(settings.fileb, serverListCheck(settings, &*accepted, nullptr),
                         TransferRetry(settings));
  if (!server) {
    log.Info("failed to load infileb", {log::Err(server.error())});
    return std::nullopt;
  }
  RebuiltList rebuilt = RebuildHashes(*server, settings.folder, settings.ignoreunkown);
  // The local list may lie in the folder, its lock beside it already.
  rebuilt.list = WithoutListFiles(std::move(rebuilt.list), settings.folder, settings.filea);
  rebuilt.unknown_files = WithoutListFilePaths(std::move(rebuilt.unknown_files), settings.filea);
  if (!rebuilt.unknown_files.empty()) {
    log.Info("found unkown files, remove them manualy\n",
             {log::Int("count", static_cast<int64_t>(rebuilt.unknown_files.size()))});
    for (const auto& path : rebuilt.unknown_files) {
      log.Info("Unkown File", {log::Str("path", path)});
    }
  }
  if (!may_save) return std::nullopt;
  if (auto saved = SaveList(rebuilt.list, settings.filea); !saved) {
    log.Info("failed to save infilea", {log::Err(saved.error())});
    return std::nullopt;
  }
  return std::move(rebuilt.unknown_files);
}

// No folder: make it, and list what it holds (nothing, when just made).
// Without `may_save` nothing is created or written.
void BuildFromEmptyFolder(const Settings& settings, const Error& folder_error, bool may_save) {
  auto& log = log::AppLog();
  log.Info("folder a not found, creating it\n");
  if (folder_error.IsNotFound() && may_save) {
    // A failure shows up below as a list that can't be built or saved.
    (void)platform::CreateDirectories(settings.folder, kBootstrapFolderMode);
  }
  log.Info("building infila a from empty folder\n");
  const FileList list = WithoutListFiles(ParseFolder(settings.folder), settings.folder,
                                         settings.filea);
  if (may_save && !SaveList(list, settings.filea)) {
    log.Error("failed to save list", {log::Url("infilea", settings.filea)});
  }
}

// What stands at `filea` when it does not load: a file whose bytes are no
// list is moved aside (false: it could not be, and nothing may be built in
// its place); one that can't be read at all is left alone (false).
bool SetUnloadableAside(const Settings& settings, const Error& why) {
  auto& log = log::AppLog();
  if (!IsUnreadableContent(why)) {
    log.Error("failed to load infilea", {log::Err(why)});
    return false;
  }
  if (settings.dry_run) return true;  // goes on as if it were missing
  const std::string aside = AsidePath(settings.filea);
  if (auto moved = platform::Rename(settings.filea, aside); !moved) {
    log.Error("cant move infilea aside", {log::Err(moved.error()), log::Url("filea", settings.filea),
                                          log::Url("to", aside)});
    return false;
  }
  log.Error("infilea not loadable, moved aside",
            {log::Url("filea", settings.filea), log::Url("to", aside)});
  return true;
}

}  // namespace

// A server list on disk loads on a second thread while the local list
// loads: for big lists each load is mostly one thread decompressing, so
// the two take about as long as one. One given by URL is only asked for
// once the local list has loaded, so a bad local list ends the command
// without a request and without waiting for a transfer.
Result<ComparedLists> loadAndCompare(const Settings& settings, const LocalListStep& local_step,
                                     std::optional<FileList> loaded_local) {
  const std::string& filea = settings.filea;
  const std::string& fileb = settings.fileb;
  const http::RetryPolicy retry = TransferRetry(settings);
  TF_TRY_ASSIGN(const AcceptedReleases accepted, acceptedReleases(settings));
  std::optional<ReleaseStatement> release;
  const bool beside = !IsUrl(fileb) && platform::ProcessorCount() >= 2;
  auto server_load = RunAlongside(
      [&fileb, &retry, check = serverListCheck(settings, &accepted, &release)] {
        return LoadList(fileb, check, retry);
      },
      beside);
  // A list on disk needs no check of its own (CheckForLocalList): as
  // checkLocal loaded it, it is what loading it again would give.
  auto local = loaded_local && !IsUrl(filea)
                   ? Result<FileList>(std::move(*loaded_local))
                   : LoadList(filea, settings.verifykey.CheckForLocalList(filea, settings.release),
                              retry);
  if (!local) {
    log::AppLog().Error("failed to load filea", {log::Err(local.error())});
    return Fail(std::move(local.error()));
  }
  // While the server list may still be loading.
  if (local_step) local_step(*local);
  auto server = server_load.get();
  if (!server) {
    log::AppLog().Error("failed to load fileb", {log::Err(server.error())});
    return Fail(std::move(server.error()));
  }
  ComparedLists compared;
  compared.keys = BidirectionalCompare(*local, *server);
  compared.local = std::move(*local);
  compared.server = std::move(*server);
  compared.release = std::move(release);
  return compared;
}

void checkLocal(const Settings& settings, std::optional<FileList>* loaded) {
  // The unknown files are logged as they are found; only `check` shows
  // them again.
  (void)checkLocalFindingUnknown(settings, loaded);
}

std::optional<std::vector<std::string>> checkLocalFindingUnknown(const Settings& settings,
                                                                 std::optional<FileList>* loaded) {
  // A list loaded from a URL is the server's to keep: there is no local
  // file to examine, build or write.
  if (IsUrl(settings.filea)) return std::nullopt;
  bool may_save = true;
  const auto filea = platform::Stat(settings.filea);
  if (filea) {
    auto list = LoadList(settings.filea);
    if (list) {
      if (loaded != nullptr) *loaded = std::move(*list);
      return std::nullopt;
    }
    if (!SetUnloadableAside(settings, list.error())) return std::nullopt;
    // In a dry run the unloadable file is still there: nothing is written
    // over it.
    may_save = !settings.dry_run;
  } else if (!filea.error().IsNotFound()) {
    return std::nullopt;
  }
  log::AppLog().Info("infilea a not found, creating it\n");
  const auto folder = platform::Stat(settings.folder);
  if (folder) return BuildFromServerList(settings, may_save);
  BuildFromEmptyFolder(settings, folder.error(), may_save);
  return std::nullopt;
}

}  // namespace tf
