// Writes a file so that readers only ever see the old content or the whole
// new content: the bytes go to a temporary file beside the target, which
// Commit() renames over the target. A writer destroyed without Commit()
// discards its temporary file and leaves the target as it was.
//
// Where the platform allows it (Linux), the temporary file has no name
// until Commit(), so a process killed mid-write leaves nothing behind;
// elsewhere a kill leaves "<target>.tmp-..." (see before_naming).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/beneath.h"

namespace tf::platform {

struct AtomicWriteOptions {
  /// Flush the file (and the rename) to stable storage on Commit().
  bool durable = true;
  /// Permission bits for the result; by default those of the file being
  /// replaced, or 0666 minus the umask for a new one.
  std::optional<uint32_t> mode;
  /// Told the temporary file's full path before a file of that name is
  /// made (a failure stops the write), so the writer's own record can name
  /// what a kill leaves behind: leftovers are only ever cleaned by that
  /// record, never by the look of a name, which a user's file may share.
  std::function<Status(const std::string& temp_path)> before_naming;
  /// Name the temporary file at once, even where it could stay unnamed:
  /// what was written survives the process, for a later one to carry on
  /// (Continue()).
  bool named = false;
};

class AtomicFileWriter {
 public:
  /// Creates the temporary file in the target's directory.
  [[nodiscard]] static Result<AtomicFileWriter> Create(const std::string& target,
                                                       AtomicWriteOptions options = {});
  /// The same for an entry below a folder: the temporary file and the
  /// rename stay in the directory the entry was reached through.
  [[nodiscard]] static Result<AtomicFileWriter> Create(const BeneathEntry& target,
                                                       AtomicWriteOptions options = {});
  /// Carries on writing `temp_path`, a temporary file of `target` that an
  /// earlier writer named (it must be `target`'s path followed by a suffix
  /// of ours), appending after what it holds.
  [[nodiscard]] static Result<AtomicFileWriter> Continue(const BeneathEntry& target,
                                                         const std::string& temp_path,
                                                         AtomicWriteOptions options = {});

  AtomicFileWriter(AtomicFileWriter&& other) noexcept;
  AtomicFileWriter& operator=(AtomicFileWriter&&) = delete;
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  ~AtomicFileWriter();

  /// Appends bytes to the temporary file.
  [[nodiscard]] Status Write(std::string_view bytes);
  [[nodiscard]] Status Write(const void* data, size_t size) {
    return Write(std::string_view(static_cast<const char*>(data), size));
  }

  /// Gives the file its permission bits, flushes it when durable and
  /// renames it over the target.
  [[nodiscard]] Status Commit();

  /// Discards the temporary file (also done by the destructor).
  void Abandon();

  /// The temporary file's name, or "" while it has none (for an entry,
  /// relative to its directory).
  const std::string& temp_path() const { return temp_path_; }
  /// The temporary file's full path, or "" while it has none.
  std::string full_temp_path() const;

 private:
  AtomicFileWriter(std::string target, std::string temp_path, intptr_t handle,
                   AtomicWriteOptions options, std::optional<BeneathEntry> entry = std::nullopt);

  std::string target_;
  // Set for a writer made from an entry: its directory and name are what
  // the file operations use (with the temporary name relative to it).
  std::optional<BeneathEntry> entry_;
  std::string temp_path_;
  intptr_t handle_ = -1;
  AtomicWriteOptions options_;
  bool done_ = false;
};

/// Puts a file holding `bytes` at `path` in one step: a reader finds the
/// old file or the whole new one.
[[nodiscard]] inline Status WriteFileAtomically(const std::string& path, std::string_view bytes) {
  TF_TRY_ASSIGN(auto file, AtomicFileWriter::Create(path));
  TF_TRY(file.Write(bytes));
  return file.Commit();
}

}  // namespace tf::platform
