// bld, cmp and rep: build, compare and repair list files. None of them
// changes anything in the folder; only the list file they write.
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "batch_commands.h"
#include "help.h"
#include "internal/delta/block_index_collector.h"
#include "internal/delta/block_index_folder.h"
#include "internal/lists/path_keys.h"
#include "internal/listfile/list_file.h"
#include "internal/lists/fetchable_key.h"
#include "internal/tree/cached_hashing.h"
#include "internal/tree/folder_scan.h"
#include "internal/tree/list_repair.h"
#include "list_companions.h"
#include "local_bootstrap.h"
#include "log/logger.h"
#include "progress_meter.h"
#include "progress_text.h"
#include "platform/fs.h"

namespace tf {
namespace {

void ComplainAndHelp(const char* message) {
  std::cerr << message;
  std::cerr.flush();
  printHelp();
}

// The dry-run listing: "key -> hash" per entry, in no defined order.
void PrintEntries(const FileList& list) {
  std::string line;
  for (const auto& [key, entry] : list) {
    line.assign(key).append(" -> ").append(entry.Hash).append("\n");
    std::cout << line;
  }
  std::cout.flush();
}

// A list that couldn't be written (or signed, with a signing key) must
// not be followed by a line that reads as success, so callers print their
// summary only on true.
bool SaveReportingFailure(const FileList& list, const Settings& settings) {
  auto saved = SaveList(list, settings.outfile, settings.signkey.key(),
                        ReleaseOptions{settings.release, settings.expires});
  if (!saved) {
    log::AppLog().Error("failed to save list",
                        {log::Err(saved.error()), log::Url("outfile", settings.outfile)});
  }
  return saved.has_value();
}

// A list of a folder that isn't there would be empty, and published it
// tells every client to delete everything: such a folder is refused. A
// folder given as a link to a directory is followed (links below it are
// not).
bool FolderIsThere(const std::string& folder) {
  const auto status = platform::Stat(folder);
  if (!status) {
    if (status.error().IsNotFound()) {
      log::AppLog().Error("folder not found", {log::Str("folder", folder)});
    } else {
      log::AppLog().Error("folder not found", {log::Str("folder", folder), log::Err(status.error())});
    }
    return false;
  }
  if (status->type != platform::FileType::kDirectory) {
    log::AppLog().Error("folder is not a directory", {log::Str("folder", folder)});
    return false;
  }
  return true;
}

// With -B, the block indexes of the list just written go beside it (and
// the stale ones there go). A dry run writes and removes none.
bool IndexesWanted(const Settings& settings) { return settings.blocks && !settings.dry_run; }

void PublishBlockIndexes(delta::BlockIndexCollector& collector, const FileList& list,
                         const Settings& settings,
                         const std::function<std::string(std::string_view)>& relative_of) {
  const auto changes =
      delta::WriteBlockIndexes(settings.outfile, collector.ForList(list, relative_of));
  log::AppLog().Info("block indexes", {log::Int("written", changes.written),
                                       log::Int("removed", changes.removed)});
}

// std::cerr is unbuffered: the lines go out in a few large writes rather
// than one each: a system call per key added up for big lists.
void PrintKeys(const char* mark, const std::vector<std::string>& keys) {
  constexpr size_t kWriteBytes = 64 * 1024;
  std::string text;
  for (const auto& key : keys) {
    text.append(mark).append(key).append("\n");
    if (text.size() >= kWriteBytes) {
      std::cerr << text;
      text.clear();
    }
  }
  std::cerr << text;
}

// A key no client can fetch stays in the list (lists and the format may
// rely on it), but the publisher hears of it before every client fails it
// on every run.
void WarnOfUnfetchableKeys(const FileList& list) {
  for (const auto& [key, entry] : list) {
    if (const auto reason = WhyKeyCannotBeFetched(key)) {
      log::AppLog().Warn("key cannot be fetched", {log::Str("key", key), log::Str("reason", *reason)});
    }
  }
}

// The files are counted only while a meter shows them.
ScanOptions BuildOptions(const Settings& settings, const ProgressMeter* meter,
                         WorkCounters& progress) {
  return {.exclude = &settings.exclude.patterns(),
          .progress = meter != nullptr ? &progress : nullptr};
}

// Shows the hashing on standard error until it is reset.
std::unique_ptr<ProgressMeter> ShowHashing(const Settings& settings,
                                           const WorkCounters& progress) {
  return StartProgress(settings, [&progress, clock = Stopwatch()] {
    const WorkReading reading = ReadCounters(progress, clock.Elapsed());
    // Every file hashed: the line is about to go, so it is not drawn.
    if (reading.totals_known && reading.files_done == reading.files_total) return std::string();
    return HashingLine(reading);
  });
}

}  // namespace

BatchStatus bld(const Settings& settings) {
  if (settings.folder.empty()) {
    ComplainAndHelp("please set input folder (-f)\n");
    return BatchStatus::kUsage;
  }
  if (!FolderIsThere(settings.folder)) return BatchStatus::kFailed;
  delta::BlockIndexCollector indexes;
  WorkCounters progress;
  auto meter = ShowHashing(settings, progress);
  const ScanOptions options = BuildOptions(settings, meter.get(), progress);
  // The list being written may lie in the folder: it never lists itself,
  // nor the partial files of an update working on the folder.
  const FileList list = WithoutListFiles(
      IndexesWanted(settings)
          ? ParseFolder(settings.folder,
                        [&](const ProbeTarget& file) { return indexes.Hash(file); }, options)
          : ParseFolder(settings.folder, options),
      settings.folder, settings.outfile);
  meter.reset();  // before anything reaches the terminal's other stream
  WarnOfUnfetchableKeys(list);
  if (settings.dry_run) {
    PrintEntries(list);
    return BatchStatus::kDone;
  }
  if (!SaveReportingFailure(list, settings)) return BatchStatus::kFailed;
  // Files were hashed under their keys.
  if (IndexesWanted(settings)) {
    PublishBlockIndexes(indexes, list, settings, [](std::string_view key) { return std::string(key); });
  }
  std::cout << "build checksum list with " << list.size() << " entries for " << settings.folder
            << '\n';
  std::cout.flush();
  return BatchStatus::kDone;
}

BatchStatus cmp(const Settings& settings) {
  if (settings.filea.empty() || settings.fileb.empty()) {
    ComplainAndHelp("please set filea and fileb\n");
    return BatchStatus::kUsage;
  }
  const auto compared = loadAndCompare(settings);
  if (!compared) return BatchStatus::kFailed;  // already logged
  PrintKeys("C->", compared->keys.changed);
  PrintKeys("C->", compared->keys.added);
  PrintKeys("D->", compared->keys.gone);
  std::cerr.flush();
  return BatchStatus::kDone;
}

BatchStatus rep(const Settings& settings) {
  if (settings.folder.empty() || settings.filea.empty() || settings.outfile.empty()) {
    ComplainAndHelp("please set input folder (-f) , infilea (-a) and outfile (-o)\n");
    return BatchStatus::kUsage;
  }
  if (!FolderIsThere(settings.folder)) return BatchStatus::kFailed;
  const auto loaded =
      LoadList(settings.filea, settings.verifykey.CheckForLocalList(settings.filea, settings.release),
               TransferRetry(settings));
  if (!loaded) {
    log::AppLog().Error("failed to load filea", {log::Err(loaded.error())});
    return BatchStatus::kFailed;
  }
  delta::BlockIndexCollector indexes;
  WorkCounters progress;
  auto meter = ShowHashing(settings, progress);
  const ScanOptions options = BuildOptions(settings, meter.get(), progress);
  const FileHasher index_hasher = [&](const ProbeTarget& file) { return indexes.Hash(file); };
  // With -e the stat cache beside the outfile spares reading every file
  // whose stamp it vouches for; block indexes need every byte read.
  std::optional<CachedHashing> cached;
  if (settings.recheck) {
    cached.emplace(settings.folder, settings.outfile, StatCachePath(settings.outfile));
  }
  const FileHasher cached_hasher = [&](const ProbeTarget& file) -> Result<HashedFile> {
    TF_TRY_ASSIGN(CachedHash hashed,
                  cached->Hash(KeyOfRelativeOSPath(file.relative), file,
                               IndexesWanted(settings) ? &index_hasher : nullptr,
                               !IndexesWanted(settings)));
    return std::move(hashed.file);
  };
  RebuiltList rebuilt =
      cached ? RebuildHashes(*loaded, settings.folder, settings.ignoreunkown, cached_hasher, options)
      : IndexesWanted(settings)
          ? RebuildHashes(*loaded, settings.folder, settings.ignoreunkown, index_hasher, options)
          : RebuildHashes(*loaded, settings.folder, settings.ignoreunkown, options);
  meter.reset();  // before anything reaches the terminal's other stream
  // Neither list it reads nor the one it writes lists itself.
  for (const std::string* list_path : {&settings.filea, &settings.outfile}) {
    if (IsUrl(*list_path)) continue;
    rebuilt.list = WithoutListFiles(std::move(rebuilt.list), settings.folder, *list_path);
    rebuilt.unknown_files = WithoutListFilePaths(std::move(rebuilt.unknown_files), *list_path);
  }
  WarnOfUnfetchableKeys(rebuilt.list);
  if (!rebuilt.unknown_files.empty()) {
    std::cout << "found " << rebuilt.unknown_files.size()
              << " unkown files, remove them manualy\n";
    for (const auto& path : rebuilt.unknown_files) std::cout << "->" << path << '\n';
    std::cout.flush();
  }
  if (settings.dry_run) {
    PrintEntries(rebuilt.list);
    return BatchStatus::kDone;
  }
  if (!SaveReportingFailure(rebuilt.list, settings)) return BatchStatus::kFailed;
  if (cached) cached->Save();
  // Files were hashed under their relative OS paths.
  if (IndexesWanted(settings)) {
    PublishBlockIndexes(indexes, rebuilt.list, settings, [](std::string_view key) {
      return ToRelativeOSPath(key).value_or("");
    });
  }
  std::cout << "repair done, hashed " << rebuilt.list.size() << " files\n";
  std::cout.flush();
  return BatchStatus::kDone;
}

}  // namespace tf
