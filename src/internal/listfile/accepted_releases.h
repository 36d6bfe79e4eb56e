// What a client remembers of the release statements it accepted: per
// verify key and release channel, the highest serial. Kept beside the
// local list in "<filea>.accepted", one line per key and channel:
//   <key id: SHA-256 of the raw public key, hex> <serial> <channel>
// (the channel is the rest of the line, empty when none).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace tf {

/// What follows the local list's name in the name of the record.
inline constexpr const char* kAcceptedSuffix = ".accepted";

class AcceptedReleases {
 public:
  /// Reads the record at `path`; a missing file is an empty record. Fails
  /// for a file that can't be read or is no such record (kCorrupt).
  [[nodiscard]] static Result<AcceptedReleases> Load(const std::string& path);

  /// The highest serial accepted for `key_id` and `channel`, if any.
  std::optional<uint64_t> Highest(std::string_view key_id, std::string_view channel) const;
  /// Whether any statement was accepted for `key_id`, in any channel.
  bool AnyFor(std::string_view key_id) const;

  /// Records `serial` for `key_id` and `channel` unless a higher one is.
  void Accept(const std::string& key_id, const std::string& channel, uint64_t serial);

  /// Writes the record to `path` atomically.
  [[nodiscard]] Status Save(const std::string& path) const;

 private:
  std::map<std::pair<std::string, std::string>, uint64_t, std::less<>> highest_;
};

}  // namespace tf
