#include "internal/lists/key_collisions.h"

#include <algorithm>
#include <unordered_map>

#include "platform/name_upcase.h"

namespace tf {
namespace {

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::optional<std::string> FileMatchName(std::string_view key, PathRules rules) {
  auto relative = ToRelativeOSPath(key, rules);
  if (!relative || *relative == ".") return std::nullopt;
  if (rules != PathRules::kWindows) return std::move(*relative);
  // Upper-casing goes character by character and leaves separators alone,
  // so the whole path is mapped at once; ASCII, by far the most common,
  // without asking the system.
  if (!IsAscii(*relative)) return platform::UpcaseName(*relative);
  for (char& c : *relative) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return std::move(*relative);
}

std::vector<KeyCollision> FindKeyCollisions(const FileList& list, PathRules rules) {
  struct Named {
    std::string_view key;
    std::string name;
  };
  std::vector<Named> named;
  named.reserve(list.size());
  for (const auto& [key, entry] : list) {
    if (auto name = FileMatchName(key, rules)) named.push_back({key, std::move(*name)});
  }
  // Each file name to the first key in byte order that names it.
  std::unordered_map<std::string_view, std::string_view> owner;
  owner.reserve(named.size());
  for (const Named& n : named) {
    auto [at, inserted] = owner.try_emplace(n.name, n.key);
    if (!inserted && n.key < at->second) at->second = n.key;
  }

  std::vector<KeyCollision> collisions;
  const char separator = PathSeparator(rules);
  for (const Named& n : named) {
    const std::string_view keeper = owner.find(n.name)->second;
    if (keeper != n.key) {
      collisions.push_back({std::string(n.key), std::string(keeper)});
      continue;
    }
    // Every folder on the key's way must not be another key's file.
    for (size_t at = n.name.find(separator); at != std::string::npos;
         at = n.name.find(separator, at + 1)) {
      if (auto file = owner.find(std::string_view(n.name).substr(0, at)); file != owner.end()) {
        collisions.push_back({std::string(n.key), std::string(file->second)});
        break;
      }
    }
  }
  std::sort(collisions.begin(), collisions.end(),
            [](const KeyCollision& a, const KeyCollision& b) { return a.key < b.key; });
  return collisions;
}

}  // namespace tf
