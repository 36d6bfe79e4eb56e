#include "internal/tree/walk_rules.h"

namespace tf {

// The empty test must come first: front() on an empty view is undefined.
bool BeginsWithDot(std::string_view name) { return !name.empty() && name.front() == '.'; }

std::optional<std::string_view> SelectedFiles::Next() {
  while (const platform::DirEntry* entry = walk_.Next()) {
    switch (entry->type) {
      case platform::FileType::kDirectory:
        if (!BeginsWithDot(entry->name)) walk_.Descend();
        break;
      case platform::FileType::kRegular:
        if (!BeginsWithDot(entry->name)) return entry->path;
        break;
      case platform::FileType::kSymlink:
      case platform::FileType::kOther:
        break;
    }
  }
  return std::nullopt;
}

void WalkSelectedFiles(const std::string& cleaned_folder,
                       const std::function<void(std::string_view path)>& on_selected) {
  SelectedFiles files(cleaned_folder);
  while (auto path = files.Next()) on_selected(*path);
}

}  // namespace tf
