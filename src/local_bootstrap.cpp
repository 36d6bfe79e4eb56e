#include "local_bootstrap.h"

#include "internal/listfile/list_file.h"
#include "internal/tree/folder_scan.h"
#include "internal/tree/list_repair.h"
#include "log/logger.h"
#include "platform/fs.h"

namespace tf {
namespace {

// New folders made for a fresh install: owner and group only.
constexpr uint32_t kBootstrapFolderMode = 0770;

// The folder is already there: start from the server list, keeping only
// what the disk holds, so nothing is fetched that is already in place.
std::optional<std::vector<std::string>> BuildFromServerList(const Settings& settings) {
  auto& log = log::AppLog();
  log.Info("local folder already there, grabbing server hash file to start from");
  auto server = LoadList(settings.fileb, settings.verifykey.Check());
  if (!server) {
    log.Info("failed to load infileb", {log::Err(server.error())});
    return std::nullopt;
  }
  RebuiltList rebuilt = RebuildHashes(*server, settings.folder, settings.ignoreunkown);
  if (!rebuilt.unknown_files.empty()) {
    log.Info("found unkown files, remove them manualy\n",
             {log::Int("count", static_cast<int64_t>(rebuilt.unknown_files.size()))});
    for (const auto& path : rebuilt.unknown_files) {
      log.Info("Unkown File", {log::Str("path", path)});
    }
  }
  if (auto saved = SaveList(rebuilt.list, settings.filea); !saved) {
    log.Info("failed to save infilea", {log::Err(saved.error())});
    return std::nullopt;
  }
  return std::move(rebuilt.unknown_files);
}

// No folder: make it, and list what it holds (nothing, when just made).
void BuildFromEmptyFolder(const Settings& settings, const Error& folder_error) {
  auto& log = log::AppLog();
  log.Info("folder a not found, creating it\n");
  if (folder_error.IsNotFound()) {
    // A failure shows up below as a list that can't be built or saved.
    (void)platform::CreateDirectories(settings.folder, kBootstrapFolderMode);
  }
  log.Info("building infila a from empty folder\n");
  const FileList list = ParseFolder(settings.folder);
  if (!SaveList(list, settings.filea)) {
    log.Error("failed to save list", {log::Str("infilea", settings.filea)});
  }
}

}  // namespace

Result<ComparedLists> loadAndCompare(const std::string& filea, const std::string& fileb,
                                     const KeySetting& verifykey) {
  auto local = LoadList(filea, verifykey.CheckForLocalList(filea));
  if (!local) {
    log::AppLog().Error("failed to load filea", {log::Err(local.error())});
    return Fail(std::move(local.error()));
  }
  auto server = LoadList(fileb, verifykey.Check());
  if (!server) {
    log::AppLog().Error("failed to load fileb", {log::Err(server.error())});
    return Fail(std::move(server.error()));
  }
  ComparedLists compared;
  compared.keys = BidirectionalCompare(*local, *server);
  compared.local = std::move(*local);
  compared.server = std::move(*server);
  return compared;
}

std::optional<std::vector<std::string>> checkLocal(const Settings& settings) {
  auto& log = log::AppLog();
  // An unloadable list is deleted and the bootstrap starts over; the next
  // pass then finds no file, unless someone put one back meanwhile.
  for (;;) {
    const auto filea = platform::Stat(settings.filea);
    if (filea) {
      if (LoadList(settings.filea)) return std::nullopt;
      log.Info("infilea not loadable,deleting it", {log::Str("filea", settings.filea)});
      if (auto removed = platform::Remove(settings.filea); !removed) {
        log.Info("cant remove infilea",
                 {log::Err(removed.error()), log::Str("filea", settings.filea)});
        return std::nullopt;
      }
      continue;
    }
    if (!filea.error().IsNotFound()) return std::nullopt;
    break;
  }
  log.Info("infilea a not found, creating it\n");
  const auto folder = platform::Stat(settings.folder);
  if (folder) return BuildFromServerList(settings);
  BuildFromEmptyFolder(settings, folder.error());
  return std::nullopt;
}

}  // namespace tf
