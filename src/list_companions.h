// The files the tool keeps beside a list file: what a list built of a
// folder must never hold, with the list itself (README has the table).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/lists/file_list.h"

namespace tf {

/// "<list>.lock": held while an update runs on the list's folder.
inline constexpr std::string_view kLockSuffix = ".lock";

/// Whether the file name `name` is the list named `list_name` or a file
/// kept beside it: its signature, release record and signature, accepted
/// record, status, block index folder, lock, progress record, dry-run
/// companions, the copy of an unreadable list, or a temporary file of a
/// write in progress.
bool IsListOrCompanionName(std::string_view name, std::string_view list_name);

/// `list` without the entries that are the list file `list_path` or a file
/// beside it, where that file lies inside `folder`, nor the partial files
/// its progress record names.
FileList WithoutListFiles(FileList list, const std::string& folder, const std::string& list_path);

/// `paths` (files of `folder`, as OS paths) without the list file
/// `list_path`, the files beside it and the partial files its progress
/// record names.
std::vector<std::string> WithoutListFilePaths(std::vector<std::string> paths,
                                              const std::string& list_path);

}  // namespace tf
