#include "list_companions.h"

#include <algorithm>
#include <optional>

#include "internal/delta/block_index_folder.h"
#include "internal/listfile/accepted_releases.h"
#include "internal/listfile/list_signature.h"
#include "internal/listfile/progress_record.h"
#include "internal/lists/path_keys.h"
#include "platform/fs.h"
#include "platform/path_compare.h"

namespace tf {
namespace {

// What follows the list's own name in the name of a file kept beside it.
constexpr std::string_view kCompanionSuffixes[] = {
    ".sig", kReleaseSuffix, kReleaseSignatureSuffix, kAcceptedSuffix, ".stat", kLockSuffix,
    ".dr",  ".dryrun",      ".unreadable",           kProgressSuffix,
};
// "<name>.tmp-<digits>": a file being written whole before it replaces
// <name>.
constexpr std::string_view kTempInfix = ".tmp-";

std::string_view LastName(std::string_view path) {
  const std::string separators = std::string("/") + PathSeparator();
  const size_t at = path.find_last_of(separators);
  return at == std::string_view::npos ? path : path.substr(at + 1);
}

std::string DirectoryOf(const std::string& path) {
  std::string parent = platform::ParentDirectory(path);
  return parent.empty() ? "." : parent;
}

// The rest of a name after the list's name, or nothing when it does not
// begin with it.
std::optional<std::string_view> AfterListName(std::string_view name, std::string_view list_name) {
  if (name.size() < list_name.size() ||
      !platform::SamePathText(name.substr(0, list_name.size()), list_name)) {
    return std::nullopt;
  }
  return name.substr(list_name.size());
}

// Whether the file (or folder) `path` stands in the same directory as the
// list: a file of the same name elsewhere in the tree is the user's.
bool BesideList(const std::string& path, const std::string& list_dir) {
  return platform::SameFile(DirectoryOf(path), list_dir);
}

}  // namespace

bool IsListOrCompanionName(std::string_view name, std::string_view list_name) {
  std::optional<std::string_view> rest = AfterListName(name, list_name);
  if (!rest) return false;
  if (const size_t temp = rest->find(kTempInfix); temp != std::string_view::npos) {
    rest = rest->substr(0, temp);
  }
  if (rest->empty()) return true;
  for (const std::string_view suffix : kCompanionSuffixes) {
    if (platform::SamePathText(*rest, suffix)) return true;
  }
  return false;
}

FileList WithoutListFiles(FileList list, const std::string& folder, const std::string& list_path) {
  const std::string_view list_name = LastName(list_path);
  if (list_name.empty()) return list;
  const std::string list_dir = DirectoryOf(list_path);
  // The folder of block indexes published beside the list.
  const std::string blocks_name = delta::BlockIndexFolder(std::string(list_name));
  const auto kept_beside = [&](const std::string& key) {
    // Each "/"-separated part, as far as it goes: the whole key for a
    // companion file, a leading part for one inside the block folder.
    for (size_t start = 0; start <= key.size();) {
      const size_t end = std::min(key.find('/', start), key.size());
      const std::string_view part = std::string_view(key).substr(start, end - start);
      const bool last = end == key.size();
      const bool named = last ? IsListOrCompanionName(part, list_name)
                              : platform::SamePathText(part, blocks_name);
      if (named) {
        auto path = ToOSPath(folder, key.substr(0, end));
        if (path && BesideList(*path, list_dir)) return true;
      }
      start = end + 1;
    }
    return false;
  };
  // Erasing moves entries: the keys are collected first.
  std::vector<std::string> drop;
  for (const auto& [key, entry] : list) {
    if (kept_beside(std::string(key))) drop.emplace_back(key);
  }
  for (const std::string& key : drop) list.erase(key);
  // Partial files of an update at work on the folder, wherever they lie.
  DropRecordedFiles(list, folder, list_path);
  return list;
}

std::vector<std::string> WithoutListFilePaths(std::vector<std::string> paths,
                                              const std::string& list_path) {
  const std::string_view list_name = LastName(list_path);
  if (list_name.empty()) return paths;
  const std::string list_dir = DirectoryOf(list_path);
  // The folder of block indexes published beside the list.
  const std::string blocks_name = delta::BlockIndexFolder(std::string(list_name));
  const std::vector<std::string> recorded = RecordedFilePaths(list_path);
  std::erase_if(paths, [&](const std::string& path) {
    if (std::ranges::find(recorded, CleanPath(path)) != recorded.end()) return true;
    if (IsListOrCompanionName(LastName(path), list_name) && BesideList(path, list_dir)) return true;
    // A file inside the block folder, however deep.
    for (std::string at = platform::ParentDirectory(path); !at.empty();) {
      if (platform::SamePathText(LastName(at), blocks_name) && BesideList(at, list_dir)) return true;
      std::string parent = platform::ParentDirectory(at);
      if (parent == at) break;
      at = std::move(parent);
    }
    return false;
  });
  return paths;
}

}  // namespace tf
