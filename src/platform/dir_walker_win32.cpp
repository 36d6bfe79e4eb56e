#include "platform/dir_walker.h"

#include <windows.h>

#include <string>
#include <vector>

#include "platform/fs_win32.h"
#include "platform/utf16.h"

namespace tf::platform {
namespace {

bool IsDotOrDotDot(const wchar_t* name) {
  return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

bool EndsWithSeparator(const std::string& path) {
  return !path.empty() && (path.back() == '\\' || path.back() == '/');
}

std::string_view LastElement(std::string_view path) {
  const size_t sep = path.find_last_of("\\/");
  return sep == std::string_view::npos ? path : path.substr(sep + 1);
}

}  // namespace

struct DirWalk::State {
  enum class Phase { kRoot, kRootShown, kBelow };
  // A directory being listed: its search handle, the entry it found last
  // (not yet presented when `fresh`) and the length of its path.
  struct Level {
    HANDLE find;
    WIN32_FIND_DATAW data;
    bool fresh;
    size_t path_len;
  };
  Phase phase = Phase::kRoot;
  bool root_is_dir = false;
  std::vector<Level> levels;
  std::string path;
  DirEntry entry{};
  bool last_is_dir = false;

  ~State() {
    for (Level& level : levels) FindClose(level.find);
  }

  // Starts listing the directory at `path`.
  void Push() {
    std::string pattern = path;
    if (!EndsWithSeparator(pattern)) pattern.push_back('\\');
    pattern.push_back('*');
    Level level{};
    level.find = FindFirstFileExW(OsPath(pattern).c_str(), FindExInfoBasic, &level.data,
                                  FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (level.find == INVALID_HANDLE_VALUE) return;
    level.fresh = true;
    level.path_len = path.size();
    levels.push_back(level);
  }
};

DirWalk::DirWalk(const std::string& root) : state_(std::make_unique<State>()) {
  // The root is what the caller named: a directory link or junction there
  // is followed (listing "root\\*" goes through it); links below it never
  // are.
  const DWORD attributes = GetFileAttributesW(OsPath(root).c_str());
  state_->root_is_dir =
      attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
  state_->path = root;
}

DirWalk::~DirWalk() = default;

const DirEntry* DirWalk::Next() {
  State& s = *state_;
  s.last_is_dir = false;
  switch (s.phase) {
    case State::Phase::kRoot:
      if (!s.root_is_dir) {
        s.phase = State::Phase::kBelow;
        return nullptr;
      }
      s.phase = State::Phase::kRootShown;
      s.last_is_dir = true;
      s.entry = DirEntry{s.path, LastElement(s.path), FileType::kDirectory};
      return &s.entry;
    case State::Phase::kRootShown:
      s.phase = State::Phase::kBelow;
      return nullptr;
    case State::Phase::kBelow:
      break;
  }
  while (!s.levels.empty()) {
    State::Level& level = s.levels.back();
    if (!level.fresh && !FindNextFileW(level.find, &level.data)) {
      FindClose(level.find);
      s.levels.pop_back();
      continue;
    }
    level.fresh = false;
    if (IsDotOrDotDot(level.data.cFileName)) continue;
    const FileType type = FileTypeFromAttributes(level.data.dwFileAttributes, level.data.dwReserved0);
    s.path.resize(level.path_len);
    if (!EndsWithSeparator(s.path)) s.path.push_back('\\');
    const size_t name_at = s.path.size();
    s.path += Utf8(level.data.cFileName);
    s.last_is_dir = type == FileType::kDirectory;
    s.entry = DirEntry{s.path, std::string_view(s.path).substr(name_at), type};
    return &s.entry;
  }
  return nullptr;
}

void DirWalk::Descend() {
  State& s = *state_;
  if (!s.last_is_dir) return;
  s.last_is_dir = false;
  if (s.phase == State::Phase::kRootShown) s.phase = State::Phase::kBelow;
  s.Push();
}

}  // namespace tf::platform
