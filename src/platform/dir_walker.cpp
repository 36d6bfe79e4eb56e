#include "platform/dir_walker.h"

namespace tf::platform {

void WalkDirectory(const std::string& root, const DirVisitor& visit) {
  DirWalk walk(root);
  while (const DirEntry* entry = walk.Next()) {
    if (visit(*entry) && entry->type == FileType::kDirectory) walk.Descend();
  }
}

}  // namespace tf::platform
