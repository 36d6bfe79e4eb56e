#include "internal/apply/listed_files.h"

#include "internal/lists/path_keys.h"

namespace tf {
namespace {

// The folder part of a relative OS path ("" at the top).
std::string FolderPart(std::string_view relative) {
  const size_t separator = relative.rfind(PathSeparator());
  return separator == std::string_view::npos ? "" : std::string(relative.substr(0, separator));
}

}  // namespace

ListedFiles::ListedFiles(const FileList* listed, std::string folder)
    : listed_(listed), folder_(std::move(folder)) {}

std::optional<platform::FileIdentity> ListedFiles::Identity(std::string_view relative) const {
  return platform::IdentityOf(relative.empty() ? CleanPath(folder_) : JoinPath(folder_, relative));
}

void ListedFiles::IndexFolders() {
  // The folders by their text first, so that each is examined once.
  std::map<std::string, std::vector<Listed>> by_name;
  for (const auto& [listed_key, entry] : *listed_) {
    auto listed_relative = ToRelativeOSPath(listed_key);
    if (!listed_relative || *listed_relative == ".") continue;
    std::string folder_part = FolderPart(*listed_relative);
    by_name[std::move(folder_part)].push_back({std::move(*listed_relative), listed_key});
  }
  by_folder_.emplace();
  for (auto& [name, files] : by_name) {
    // Two spellings of one folder ("Data", "data") share its entry.
    const auto identity = Identity(name);
    if (!identity) continue;
    std::vector<Listed>& into = (*by_folder_)[*identity].files;
    into.insert(into.end(), std::make_move_iterator(files.begin()), std::make_move_iterator(files.end()));
  }
}

std::optional<std::string> ListedFiles::SameFileAs(std::string_view key, std::string_view relative) {
  if (listed_ == nullptr || listed_->empty()) return std::nullopt;
  const auto file = Identity(relative);
  const auto folder = Identity(FolderPart(relative));
  if (!file || !folder) return std::nullopt;
  if (!by_folder_) IndexFolders();
  const auto found = by_folder_->find(*folder);
  if (found == by_folder_->end()) return std::nullopt;
  Folder& listed = found->second;
  if (!listed.keys_by_file) {
    listed.keys_by_file.emplace();
    for (const Listed& one : listed.files) {
      if (const auto identity = Identity(one.relative)) (*listed.keys_by_file)[*identity].push_back(one.key);
    }
  }
  const auto same = listed.keys_by_file->find(*file);
  if (same == listed.keys_by_file->end()) return std::nullopt;
  for (const std::string_view other : same->second) {
    // The key itself, where a caller's list holds it, is no other key.
    if (other != key) return std::string(other);
  }
  return std::nullopt;
}

}  // namespace tf
