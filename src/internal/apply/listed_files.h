// Which key of a list names a given file on disk. Different keys can name
// one file: where names are matched without regard to case ("Data/A.txt"
// and "data/a.txt"), by a short 8.3 name, with "\" as a separator on
// Windows, or as the same path spelled twice ("a//b", "a/b"). A gone key
// must not take away the file of a key the list keeps.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/lists/file_list.h"
#include "platform/file_identity.h"

namespace tf {

class ListedFiles {
 public:
  /// The keys of `listed` (none when null), their files under `folder`.
  ListedFiles(const FileList* listed, std::string folder);

  /// A key of the list other than `key` whose file is the file at
  /// `relative` (an OS path relative to the folder), compared by file
  /// identity; nothing when there is none or the file can't be examined.
  std::optional<std::string> SameFileAs(std::string_view key, std::string_view relative);

 private:
  std::optional<platform::FileIdentity> Identity(std::string_view relative);

  const FileList* listed_;
  std::string folder_;
  // Built on first use: the listed keys by the folder (relative OS path)
  // that holds their file. Only a file in the same folder can be the same
  // file under another name.
  struct Listed {
    std::string relative;  // the key's OS path relative to the folder
    std::string_view key;
  };
  std::optional<std::unordered_map<std::string, std::vector<Listed>>> by_folder_;
  std::unordered_map<std::string, std::optional<platform::FileIdentity>> identities_;
};

}  // namespace tf
