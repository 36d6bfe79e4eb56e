// Writes a file so that readers only ever see the old content or the whole
// new content: the bytes go to a temporary file beside the target, which
// Commit() flushes to stable storage and renames over the target. A writer
// destroyed without Commit() removes its temporary file and leaves the
// target as it was.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/result.h"

namespace tf::platform {

class AtomicFileWriter {
 public:
  /// Creates the temporary file in the target's directory.
  [[nodiscard]] static Result<AtomicFileWriter> Create(const std::string& target);

  AtomicFileWriter(AtomicFileWriter&& other) noexcept;
  AtomicFileWriter& operator=(AtomicFileWriter&&) = delete;
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  ~AtomicFileWriter();

  /// Appends bytes to the temporary file.
  [[nodiscard]] Status Write(std::string_view bytes);

  /// Flushes, gives the file the target's permission bits (or 0666 minus
  /// the umask for a new target) and renames it over the target.
  [[nodiscard]] Status Commit();

  /// Removes the temporary file (also done by the destructor).
  void Abandon();

  const std::string& temp_path() const { return temp_path_; }
  /// The OS handle (a file descriptor on POSIX) for writers that need it.
  intptr_t native_handle() const { return handle_; }

 private:
  AtomicFileWriter(std::string target, std::string temp_path, intptr_t handle);

  std::string target_;
  std::string temp_path_;
  intptr_t handle_ = -1;
  bool done_ = false;
};

}  // namespace tf::platform
