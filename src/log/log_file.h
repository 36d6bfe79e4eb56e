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
  [[nodiscard]] static Result<LogFile> OpenAppend(const std::string& path);
  /// Creates the file, or truncates the one that is there; a new file gets
  /// the permission bits `mode` (less the umask) where the platform has them.
  [[nodiscard]] static Result<LogFile> CreateTruncate(const std::string& path, uint32_t mode);

  bool is_open() const;
  /// Writes all of `bytes`, adding the count written (also on failure) to
  /// `size`. The file must be open.
  [[nodiscard]] Status Write(std::string_view bytes, int64_t& size);
  void Close();

 private:
  // The platform twins open, write and close; the rest is shared.
  enum class OpenMode { kAppendExisting, kCreateTruncate };
  [[nodiscard]]
  static Result<intptr_t> OpenHandle(const std::string& path, OpenMode how,
                                                   uint32_t mode);
  /// Writes some of `bytes` (0 when interrupted before any); how many.
  [[nodiscard]] Result<size_t> WriteSome(std::string_view bytes);

  intptr_t handle_ = -1;  // file descriptor, or HANDLE on Windows
  std::string path_;
};

}  // namespace tf::log
