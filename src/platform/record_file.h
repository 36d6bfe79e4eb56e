// A file that records are appended to, and the calls that make what an
// update did to a folder survive a power cut before it is recorded.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tf::platform {

class AppendFile {
 public:
  /// Opens `path` for appending, creating it when missing, and cuts it to
  /// its first `keep_bytes` bytes (what an earlier writer left whole).
  [[nodiscard]] static Result<AppendFile> Open(const std::string& path, uint64_t keep_bytes);

  AppendFile(AppendFile&& other) noexcept;
  AppendFile& operator=(AppendFile&& other) noexcept;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  ~AppendFile();

  /// Writes all of `bytes` at the end in one call where the OS allows, so
  /// that a process killed meanwhile leaves at most one torn record.
  [[nodiscard]] Status Append(std::string_view bytes);

  /// Lets go of the file (Windows keeps others from writing or replacing
  /// it while it is open); Append() fails after.
  void Close();

 private:
  AppendFile(std::string path, intptr_t handle) : path_(std::move(path)), handle_(handle) {}

  std::string path_;
  intptr_t handle_ = -1;
};

/// Makes the renames into place and removals of `paths` (files, or the
/// places where removed files were) and the content of the files renamed
/// there durable: once this returns, a power cut no longer undoes them.
/// Batched on purpose: one call covers many files.
[[nodiscard]] Status MakeDurable(const std::vector<std::string>& paths);

/// Makes a removal or rename inside `directory` durable ("" is the
/// working directory). Best effort: some file systems can't.
void SyncDirectory(const std::string& directory);

}  // namespace tf::platform
