// Where the steps of an update tell what they changed in the folder, as
// they change it, so that an interruption loses none of it; and where a
// download learns of the partial file an interrupted run left for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "internal/lists/file_list.h"

namespace tf {

/// A partial file an earlier run left: the first `bytes` bytes of a body
/// the server named `validator`.
struct PartialResume {
  std::string path;
  int64_t bytes = 0;
  std::string validator;
};

class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  /// `key`'s file was renamed into place at `os_path` after its content
  /// verified as `entry`, from the partial file `partial` when one was
  /// recorded (which is then no more). May be called from any thread.
  virtual void Landed(std::string_view key, const FileEntry& entry, const std::string& os_path,
                      const std::string& partial) = 0;
  /// `key`'s file is gone from `os_path` (removed, moved to `moved_to`,
  /// or found missing). May be called from any thread.
  virtual void Gone(std::string_view key, const std::string& os_path,
                    const std::string& moved_to) = 0;

  /// The partial file to carry on for `key` listed as `entry`, if one was
  /// left for exactly that entry.
  virtual std::optional<PartialResume> ResumeFor(std::string_view /*key*/,
                                                 const FileEntry& /*entry*/) {
    return std::nullopt;
  }
  /// A partial file for `key`'s body (listed as `entry`, named `validator`
  /// by the server, empty when it names none) is about to be made at
  /// `path`; a failure keeps it from being made. Any thread.
  virtual Status PartialStarted(std::string_view /*key*/, const FileEntry& /*entry*/,
                                const std::string& /*path*/, const std::string& /*validator*/) {
    return {};
  }
  /// The partial file at `path` is no more (put in place or removed).
  virtual void PartialEnded(const std::string& /*path*/) {}
};

}  // namespace tf
