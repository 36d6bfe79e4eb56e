// What each platform twin of dir_walker gives the portable walk: one open
// directory that reads its entries one at a time.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/fs.h"

namespace tf::platform {

/// The native separator the walk joins names with.
extern const char kWalkSeparator;

/// True when `c` ends a path element on this platform.
bool IsWalkSeparator(char c);

class OsDirectory {
 public:
  /// The walk's root at `path`, a link to a directory followed; nullptr
  /// when it is not a directory or can't be opened.
  static std::unique_ptr<OsDirectory> OpenRoot(const std::string& path);
  ~OsDirectory();
  OsDirectory(const OsDirectory&) = delete;
  OsDirectory& operator=(const OsDirectory&) = delete;

  /// The subdirectory `name`, found in this directory and at `path`, never
  /// through a link; nullptr when it can't be opened.
  std::unique_ptr<OsDirectory> OpenChild(const std::string& path, std::string_view name);

  /// Appends the next entry's name (never "." or "..") to `name` and gives
  /// its type; false at the end of the directory or on a read error.
  /// Entries that can't be examined are passed over.
  bool Read(std::string* name, FileType* type);

 private:
  struct Handle;
  explicit OsDirectory(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

}  // namespace tf::platform
