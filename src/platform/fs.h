// File system services. Errors carry the OS message in the form
// "<op> <path>: <reason>", and kNotFound whenever the file or a directory
// on its path does not exist.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tf::platform {

enum class FileType { kRegular, kDirectory, kSymlink, kOther };

struct FileStatus {
  FileType type = FileType::kOther;
  int64_t size = 0;
  uint32_t mode = 0;  // permission bits, where the platform has them
};

/// Builds an Error from an OS error number: "<op> <path>: <reason>".
Error OsError(std::string_view op, std::string_view path, int err);

/// Status of a path, following symbolic links.
[[nodiscard]] Result<FileStatus> Stat(const std::string& path);
/// Status of a path itself (a symbolic link is reported as such).
[[nodiscard]] Result<FileStatus> LinkStat(const std::string& path);

/// True when both paths exist and name the same file (the same one under
/// two names, hard links included); false otherwise.
bool SameFile(const std::string& a, const std::string& b);

/// The whole content of a small file (a key file). A file of more
/// than `max_bytes` fails (kCorrupt) without being read further.
[[nodiscard]] Result<std::string> ReadSmallFile(const std::string& path, size_t max_bytes);

/// Renames `from` to `to`, replacing an existing file at `to`.
[[nodiscard]] Status Rename(const std::string& from, const std::string& to);

/// Removes a file (read-only ones too) or an empty directory.
[[nodiscard]] Status Remove(const std::string& path);

/// Creates `path` and all missing parents with `mode` (before the umask).
/// An existing directory is success; an existing non-directory fails.
[[nodiscard]] Status CreateDirectories(const std::string& path, uint32_t mode);

/// The directory part of a path ("" when it has none).
std::string ParentDirectory(const std::string& path);

/// Full path of the running executable.
[[nodiscard]] Result<std::string> ExecutablePath();

/// The process's umask (0 where the platform has none), read once: the
/// program never changes it. Safe for concurrent use.
uint32_t CurrentUmask();

}  // namespace tf::platform
