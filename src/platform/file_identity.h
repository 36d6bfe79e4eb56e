// What a file is, whatever name reaches it: one file can have several
// names (a name in other letter case or its short 8.3 form where names
// are matched without regard to case, a hard link, "a//b" beside "a/b").
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>

namespace tf::platform {

struct FileIdentity {
  uint64_t volume = 0;  // the device or volume the file is on
  uint64_t file = 0;    // the file's number there

  friend auto operator<=>(const FileIdentity&, const FileIdentity&) = default;
};

/// The identity of what `path` names, a link itself rather than its
/// target; nothing when it does not exist or can't be examined.
std::optional<FileIdentity> IdentityOf(const std::string& path);

}  // namespace tf::platform
