// The open log file of the rotating writer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tf::log {

class LogFile {
 public:
  LogFile() = default;
  ~LogFile() { Close(); }
  LogFile(LogFile&& other) noexcept;
  LogFile& operator=(LogFile&& other) noexcept;
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  /// Opens an existing file for appending.
  static Result<LogFile> OpenAppend(const std::string& path);
  /// Creates the file, or truncates the one that is there; a new file gets
  /// the permission bits `mode` (less the umask) where the platform has them.
  static Result<LogFile> CreateTruncate(const std::string& path, uint32_t mode);

  bool is_open() const;
  /// Writes all of `bytes`, adding the count written (also on failure) to
  /// `size`. The file must be open.
  Status Write(std::string_view bytes, int64_t& size);
  void Close();

 private:
  intptr_t handle_ = -1;  // file descriptor, or HANDLE on Windows
  std::string path_;
};

}  // namespace tf::log
