// Where the steps of an update tell what they changed in the folder, as
// they change it, so that an interruption loses none of it.
#pragma once

#include <string>
#include <string_view>

#include "internal/lists/file_list.h"

namespace tf {

class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  /// `key`'s file was renamed into place at `os_path` after its content
  /// verified as `entry`. May be called from any thread.
  virtual void Landed(std::string_view key, const FileEntry& entry, const std::string& os_path) = 0;
  /// `key`'s file is gone from `os_path` (removed, moved to `moved_to`,
  /// or found missing). May be called from any thread.
  virtual void Gone(std::string_view key, const std::string& os_path,
                    const std::string& moved_to) = 0;
};

}  // namespace tf
