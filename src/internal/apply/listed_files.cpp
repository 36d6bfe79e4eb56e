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

std::optional<platform::FileIdentity> ListedFiles::Identity(std::string_view relative) {
  const std::string name(relative);
  if (auto known = identities_.find(name); known != identities_.end()) return known->second;
  auto identity = platform::IdentityOf(relative.empty() ? CleanPath(folder_) : JoinPath(folder_, relative));
  identities_.emplace(name, identity);
  return identity;
}

std::optional<std::string> ListedFiles::SameFileAs(std::string_view key, std::string_view relative) {
  if (listed_ == nullptr || listed_->empty()) return std::nullopt;
  const auto file = Identity(relative);
  const auto folder = Identity(FolderPart(relative));
  if (!file || !folder) return std::nullopt;
  if (!by_folder_) {
    by_folder_.emplace();
    for (const auto& [listed_key, entry] : *listed_) {
      auto listed_relative = ToRelativeOSPath(listed_key);
      if (!listed_relative || *listed_relative == ".") continue;
      std::string folder_part = FolderPart(*listed_relative);
      (*by_folder_)[std::move(folder_part)].push_back({std::move(*listed_relative), listed_key});
    }
  }
  for (const auto& [listed_folder, files] : *by_folder_) {
    if (Identity(listed_folder) != folder) continue;
    for (const Listed& listed : files) {
      // The key itself, where a caller's list holds it, is no other key.
      if (listed.key != key && Identity(listed.relative) == file) return std::string(listed.key);
    }
  }
  return std::nullopt;
}

}  // namespace tf
