// A download's body on its way to the destination: written to a fresh
// temporary file beside it and renamed over it only once complete, so a
// failed or cut transfer never leaves a shortened or mixed file behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "internal/result.h"

namespace tf {

class PartFile {
 public:
  /// Creates a new temporary file in the destination's directory.
  [[nodiscard]] static Result<PartFile> Create(const std::string& destination);

  PartFile(PartFile&& other) noexcept;
  PartFile& operator=(PartFile&&) = delete;
  PartFile(const PartFile&) = delete;
  ~PartFile();  // discards an uncommitted file

  /// Appends bytes.
  [[nodiscard]] Status Write(const uint8_t* data, size_t size);

  /// Gives the file `mode` (permission bits) when set, else the bits a new
  /// file gets, and renames it over the destination. Not flushed to stable
  /// storage: a download that a power cut interrupts is fetched again.
  [[nodiscard]] Status Commit(std::optional<uint32_t> mode);

  /// Removes the temporary file.
  void Discard();

  const std::string& temp_path() const { return temp_path_; }

 private:
  PartFile(std::string destination, std::string temp_path, intptr_t handle);

  std::string destination_;
  std::string temp_path_;
  intptr_t handle_ = -1;
  bool done_ = false;
};

/// Fails with the OS error when an existing file can't be written (read-only
/// or locked), so it is kept as it is rather than replaced.
[[nodiscard]] Status CheckWritable(const std::string& path);

}  // namespace tf
