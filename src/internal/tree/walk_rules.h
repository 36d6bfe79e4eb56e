// Which entries of a tree the folder scan and the unknown-file walk look
// at: regular files whose name doesn't begin with "."; directories whose
// name begins with "." are skipped with everything below them (the folder
// itself included); symbolic links are neither selected nor entered.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tf {

/// True for a name of at least one character whose first is ".".
bool BeginsWithDot(std::string_view name);

/// Walks `cleaned_folder` (a CleanPath result) depth-first without sorting
/// and calls `on_selected` with the OS path of every selected file, in walk
/// order. Anything that can't be read is skipped silently.
void WalkSelectedFiles(const std::string& cleaned_folder,
                       const std::function<void(std::string_view path)>& on_selected);

}  // namespace tf
