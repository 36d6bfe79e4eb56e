// Small helpers shared by the tree tests.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "internal/lists/file_list.h"
#include "known_digests.h"
#include "test_support.h"

namespace tf::testing {

inline std::vector<std::string> SortedKeys(const FileList& list) {
  std::vector<std::string> keys;
  // Keys are copied out and then put in byte order, so a test can compare them with a fixed list
  // whatever order the FileList iterates in.
  for (const auto& [key, entry] : list) keys.emplace_back(key);
  std::sort(keys.begin(), keys.end());
  return keys;
}

inline std::vector<std::string> Sorted(std::vector<std::string> items) {
  std::sort(items.begin(), items.end());
  return items;
}

/// Changes the working directory for the lifetime of the object.
class ScopedChdir {
 public:
  explicit ScopedChdir(const std::string& dir) {
    std::error_code ec;
    old_ = std::filesystem::current_path(ec);
    std::filesystem::current_path(FsPath(dir), ec);
    // An empty old_ tells the destructor that there is nothing to go back to. It's also what a
    // failed current_path leaves, so the destructor never switches to a directory that wasn't
    // read.
    if (ec) old_.clear();
  }
  ~ScopedChdir() {
    std::error_code ec;
    if (!old_.empty()) std::filesystem::current_path(old_, ec);
  }
  ScopedChdir(const ScopedChdir&) = delete;
  ScopedChdir& operator=(const ScopedChdir&) = delete;

 private:
  std::filesystem::path old_;
};

}  // namespace tf::testing
