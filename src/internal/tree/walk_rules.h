// Which entries of a tree the folder scan and the unknown-file walk look
// at: regular files whose name doesn't begin with "."; directories whose
// name begins with "." are skipped with everything below them (the folder
// itself included); symbolic links are neither selected nor entered.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dir_walker.h"

namespace tf {

/// True for a name of at least one character whose first is ".".
bool BeginsWithDot(std::string_view name);

/// The selected files of `cleaned_folder` (a CleanPath result), depth-first
/// without sorting, one at a time as the caller asks for them. Anything
/// that can't be read is skipped silently. Not thread-safe itself.
class SelectedFiles {
 public:
  explicit SelectedFiles(const std::string& cleaned_folder) : walk_(cleaned_folder) {}

  /// The OS path of the next selected file (valid until the next call), or
  /// nothing once the walk is over.
  std::optional<std::string_view> Next();

 private:
  platform::DirWalk walk_;
};

/// Calls `on_selected` with the OS path of every selected file, in walk
/// order.
void WalkSelectedFiles(const std::string& cleaned_folder,
                       const std::function<void(std::string_view path)>& on_selected);

}  // namespace tf
