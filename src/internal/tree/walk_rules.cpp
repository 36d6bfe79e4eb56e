/*
 * Filters a directory walk by entry type and name; the callback's result tells the walker whether
 * to descend.
 */
#include "internal/tree/walk_rules.h"

#include "platform/dir_walker.h"

namespace tf {

// The empty test must come first: front() on an empty view is undefined.
bool BeginsWithDot(std::string_view name) { return !name.empty() && name.front() == '.'; }

void WalkSelectedFiles(const std::string& cleaned_folder,
                       const std::function<void(std::string_view path)>& on_selected) {
  platform::WalkDirectory(cleaned_folder, [&](const platform::DirEntry& entry) {
    switch (entry.type) {
      case platform::FileType::kDirectory:
        return !BeginsWithDot(entry.name);
      case platform::FileType::kRegular:
        // A file is reported through on_selected; false is still returned, as there is nothing to
        // enter.
        if (!BeginsWithDot(entry.name)) on_selected(entry.path);
        return false;
      case platform::FileType::kSymlink:
      case platform::FileType::kOther:
        return false;
    }
    return false;
  });
}

}  // namespace tf
