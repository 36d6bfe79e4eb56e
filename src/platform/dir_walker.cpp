#include "platform/dir_walker.h"

#include <vector>

#include "platform/dir_walker_os.h"

namespace tf::platform {
namespace {

std::string_view LastElement(std::string_view path) {
  for (size_t i = path.size(); i > 0; --i) {
    if (IsWalkSeparator(path[i - 1])) return path.substr(i);
  }
  return path;
}

}  // namespace

struct DirWalk::State {
  enum class Phase { kRoot, kRootShown, kBelow };
  // A directory being read and the length of its path.
  struct Level {
    std::unique_ptr<OsDirectory> dir;
    size_t path_len;
  };
  Phase phase = Phase::kRoot;
  std::unique_ptr<OsDirectory> root;  // until the root is descended into or passed
  std::vector<Level> levels;
  std::string path;
  DirEntry entry{};
  OsDirectory* parent = nullptr;  // the directory that holds the last entry
  size_t name_at = 0;             // where the last entry's name starts in `path`
  bool last_is_dir = false;
};

DirWalk::DirWalk(const std::string& root) : state_(std::make_unique<State>()) {
  state_->root = OsDirectory::OpenRoot(root);
  state_->path = root;
}

DirWalk::~DirWalk() = default;

const DirEntry* DirWalk::Next() {
  State& s = *state_;
  s.last_is_dir = false;
  switch (s.phase) {
    case State::Phase::kRoot:
      if (s.root == nullptr) {
        s.phase = State::Phase::kBelow;
        return nullptr;
      }
      s.phase = State::Phase::kRootShown;
      s.last_is_dir = true;
      s.entry = DirEntry{s.path, LastElement(s.path), FileType::kDirectory};
      return &s.entry;
    case State::Phase::kRootShown:
      // The root was not descended into: nothing more to walk.
      s.root.reset();
      s.phase = State::Phase::kBelow;
      return nullptr;
    case State::Phase::kBelow:
      break;
  }
  // A read error ends a directory; what was read before stays walked.
  while (!s.levels.empty()) {
    State::Level& level = s.levels.back();
    s.path.resize(level.path_len);
    if (level.path_len > 0 && !IsWalkSeparator(s.path.back())) s.path.push_back(kWalkSeparator);
    s.name_at = s.path.size();
    FileType type;
    if (!level.dir->Read(&s.path, &type)) {
      s.levels.pop_back();
      continue;
    }
    s.parent = level.dir.get();
    s.last_is_dir = type == FileType::kDirectory;
    s.entry = DirEntry{s.path, std::string_view(s.path).substr(s.name_at), type};
    return &s.entry;
  }
  return nullptr;
}

void DirWalk::Descend() {
  State& s = *state_;
  if (!s.last_is_dir) return;
  s.last_is_dir = false;
  std::unique_ptr<OsDirectory> dir;
  if (s.phase == State::Phase::kRootShown) {
    s.phase = State::Phase::kBelow;
    dir = std::move(s.root);
  } else {
    dir = s.parent->OpenChild(s.path, std::string_view(s.path).substr(s.name_at));
  }
  if (dir != nullptr) s.levels.push_back({std::move(dir), s.path.size()});
}

void WalkDirectory(const std::string& root, const DirVisitor& visit) {
  DirWalk walk(root);
  while (const DirEntry* entry = walk.Next()) {
    if (visit(*entry) && entry->type == FileType::kDirectory) walk.Descend();
  }
}

}  // namespace tf::platform
