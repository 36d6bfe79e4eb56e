// Which key of a list names a given file on disk. Different keys can name
// one file: where names are matched without regard to case ("Data/A.txt"
// and "data/a.txt"), by a short 8.3 name, with "\" as a separator on
// Windows, or as the same path spelled twice ("a//b", "a/b"). A gone key
// must not take away the file of a key the list keeps.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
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
  struct Listed {
    std::string relative;  // the key's OS path relative to the folder
    std::string_view key;
  };
  // The listed keys whose files lie in one folder; only a file in the same
  // folder can be the same file under another name. Their files are
  // examined the first time a file of that folder is asked about.
  struct Folder {
    std::vector<Listed> files;
    std::optional<std::map<platform::FileIdentity, std::vector<std::string_view>>> keys_by_file;
  };

  std::optional<platform::FileIdentity> Identity(std::string_view relative) const;
  void IndexFolders();

  const FileList* listed_;
  std::string folder_;
  // Built on first use. Ordered maps: the folder names come from a server's
  // list, and no choice of names may make a lookup slow.
  std::optional<std::map<platform::FileIdentity, Folder>> by_folder_;
};

}  // namespace tf
