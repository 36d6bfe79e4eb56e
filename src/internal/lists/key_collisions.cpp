#include "internal/lists/key_collisions.h"

#include <algorithm>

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
  // Sorted by file name, then key: the keys naming one file lie together,
  // the first in byte order ahead, and a name is found by a binary search.
  // No hashing: the keys come from a server, and none may make this slow.
  std::sort(named.begin(), named.end(), [](const Named& a, const Named& b) {
    // One pass over the names, which mostly differ.
    const int order = a.name.compare(b.name);
    return order != 0 ? order < 0 : a.key < b.key;
  });
  const auto owner = [&](std::string_view name) -> const Named* {
    const auto at = std::lower_bound(named.begin(), named.end(), name,
                                     [](const Named& n, std::string_view v) { return n.name < v; });
    return at != named.end() && at->name == name ? &*at : nullptr;
  };

  std::vector<KeyCollision> collisions;
  const char separator = PathSeparator(rules);
  for (size_t i = 0; i < named.size(); ++i) {
    const Named& n = named[i];
    if (i > 0 && named[i - 1].name == n.name) {
      const Named* keeper = owner(n.name);
      collisions.push_back({std::string(n.key), std::string(keeper->key)});
      continue;
    }
    // Every folder on the key's way must not be another key's file.
    for (size_t at = n.name.find(separator); at != std::string::npos;
         at = n.name.find(separator, at + 1)) {
      if (const Named* file = owner(std::string_view(n.name).substr(0, at))) {
        collisions.push_back({std::string(n.key), std::string(file->key)});
        break;
      }
    }
  }
  std::sort(collisions.begin(), collisions.end(),
            [](const KeyCollision& a, const KeyCollision& b) { return a.key < b.key; });
  return collisions;
}

}  // namespace tf
