// shw and noob: print the entries of a list file. Neither needs the folder
// to exist nor touches any file but the list.
#include <iostream>
#include <string>

#include "batch_commands.h"
#include "help.h"
#include "internal/listfile/list_file.h"
#include "internal/lists/path_keys.h"
#include "log/logger.h"

namespace tf {

BatchStatus shw(const Settings& settings) {
  if (settings.folder.empty() || settings.filea.empty()) {
    std::cerr << "please set input folder and infilea\n";
    printHelp();
    return BatchStatus::kUsage;
  }
  // The operator may be testing a published list: it is checked wherever
  // it comes from.
  const Result<FileList> list =
      LoadList(settings.filea, settings.verifykey.Check(settings.release), TransferRetry(settings));
  if (!list) {
    std::cout << "failed to load checksum file " << list.error().message << '\n';
    return BatchStatus::kFailed;
  }
  std::string line;
  for (const auto& [key, entry] : *list) {
    // A key that would leave the folder has no OS path to show.
    const Result<std::string> path = ToOSPath(settings.folder, key);
    if (!path) continue;
    line.assign(key).append(" -> ").append(entry.Hash).append(" -> ").append(*path).append("\n");
    std::cout << line;
  }
  std::cout.flush();
  return BatchStatus::kDone;
}

BatchStatus noob(const Settings& settings) {
  if (settings.filea.empty()) return BatchStatus::kUsage;
  const Result<FileList> list =
      LoadList(settings.filea, settings.verifykey.Check(settings.release), TransferRetry(settings));
  if (!list) {
    log::AppLog().Error("failed", {log::Err(list.error())});
    return BatchStatus::kFailed;
  }
  std::string line;
  for (const auto& [key, entry] : *list) {
    line.assign(key).append(" - ").append(entry.Hash).append(" - ");
    line.append(std::to_string(entry.Size)).append("\n");
    std::cout << line;
  }
  std::cout.flush();
  return BatchStatus::kDone;
}

}  // namespace tf
