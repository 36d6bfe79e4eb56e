// A file read at any offset: an old copy whose blocks are taken, out of
// order, into the new version of the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/result.h"

namespace tf::platform {

class RandomAccessFile {
 public:
  /// Opens an existing file for reading; others may read, write, rename or
  /// remove it meanwhile.
  [[nodiscard]] static Result<RandomAccessFile> Open(const std::string& path);
  /// Takes over an OS handle open for reading (closed with this object);
  /// `path` names it in errors.
  static RandomAccessFile Adopt(std::string path, intptr_t handle) {
    return RandomAccessFile(std::move(path), handle);
  }

  RandomAccessFile(RandomAccessFile&& other) noexcept;
  RandomAccessFile& operator=(RandomAccessFile&&) = delete;
  RandomAccessFile(const RandomAccessFile&) = delete;
  ~RandomAccessFile();

  /// Fills all of `out` from `offset` on; a file that ends first fails
  /// (kIo), as does the OS read.
  [[nodiscard]] Status ReadAt(int64_t offset, std::span<std::byte> out) const;

 private:
  RandomAccessFile(std::string path, intptr_t handle) : path_(std::move(path)), handle_(handle) {}

  std::string path_;
  intptr_t handle_ = -1;
};

}  // namespace tf::platform
