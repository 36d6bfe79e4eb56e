#include "internal/listfile/accepted_releases.h"

#include <charconv>

#include "platform/atomic_file.h"
#include "platform/fs.h"

namespace tf {
namespace {

constexpr size_t kMaxRecordBytes = 1 << 20;

Error Malformed(const std::string& path) {
  return Error{ErrorCode::kCorrupt, path + ": not a record of accepted releases"};
}

}  // namespace

Result<AcceptedReleases> AcceptedReleases::Load(const std::string& path) {
  AcceptedReleases record;
  auto text = platform::ReadSmallFile(path, kMaxRecordBytes);
  if (!text) {
    if (text.error().IsNotFound()) return record;
    return Fail(std::move(text.error()));
  }
  std::string_view rest = *text;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    if (end == std::string_view::npos) return Fail(Malformed(path));
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    const size_t first = line.find(' ');
    const size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos || first == 0) return Fail(Malformed(path));
    uint64_t serial = 0;
    const std::string_view number = line.substr(first + 1, second - first - 1);
    const auto [at, error] = std::from_chars(number.data(), number.data() + number.size(), serial);
    if (error != std::errc() || at != number.data() + number.size() || number.empty()) {
      return Fail(Malformed(path));
    }
    record.Accept(std::string(line.substr(0, first)), std::string(line.substr(second + 1)), serial);
  }
  return record;
}

std::optional<uint64_t> AcceptedReleases::Highest(std::string_view key_id,
                                                  std::string_view channel) const {
  const auto it = highest_.find(std::pair{std::string(key_id), std::string(channel)});
  if (it == highest_.end()) return std::nullopt;
  return it->second;
}

bool AcceptedReleases::AnyFor(std::string_view key_id) const {
  const auto it = highest_.lower_bound(std::pair{std::string(key_id), std::string()});
  return it != highest_.end() && it->first.first == key_id;
}

void AcceptedReleases::Accept(const std::string& key_id, const std::string& channel,
                              uint64_t serial) {
  uint64_t& highest = highest_[{key_id, channel}];
  highest = std::max(highest, serial);
}

Status AcceptedReleases::Save(const std::string& path) const {
  std::string text;
  for (const auto& [key, serial] : highest_) {
    text += key.first + " " + std::to_string(serial) + " " + key.second + "\n";
  }
  return platform::WriteFileAtomically(path, text);
}

}  // namespace tf
