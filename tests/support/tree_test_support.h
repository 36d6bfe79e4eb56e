// Small helpers shared by the tree tests.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "internal/lists/file_list.h"

namespace tf::testing {

inline constexpr const char* kEmptyMd5 = "d41d8cd98f00b204e9800998ecf8427e";

inline std::vector<std::string> SortedKeys(const FileList& list) {
  std::vector<std::string> keys;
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
    char buf[4096];
    if (::getcwd(buf, sizeof buf) != nullptr) old_ = buf;
    if (::chdir(dir.c_str()) != 0) old_.clear();
  }
  ~ScopedChdir() {
    if (!old_.empty()) (void)!::chdir(old_.c_str());
  }
  ScopedChdir(const ScopedChdir&) = delete;
  ScopedChdir& operator=(const ScopedChdir&) = delete;

 private:
  std::string old_;
};

}  // namespace tf::testing
