#include "internal/apply/own_executable.h"
#include "internal/apply/own_executable_testing.h"

#include <atomic>

#include "platform/fs.h"

namespace tf {
namespace {

std::atomic<ExecutablePathSource> g_source{nullptr};

}  // namespace

Result<std::string> OwnExecutablePath() {
  const ExecutablePathSource source = g_source.load();
  if (source != nullptr) return source();
  // Asked once for the whole process: after a self-replacement some
  // platforms (Linux) report the running image under its new name, the
  // backup, and a second replacement would then swap out the backup.
  static const Result<std::string> path = platform::ExecutablePath();
  return path;
}

void SetExecutablePathSourceForTesting(ExecutablePathSource source) { g_source.store(source); }

std::string CollapseDoubledBackslashes(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  size_t i = 0;
  // A leading pair opens a network path (\\host\share\...); made one it
  // would name a different, local path.
  if (path.starts_with("\\\\")) {
    out = "\\\\";
    i = 2;
  }
  for (; i < path.size(); ++i) {
    out.push_back(path[i]);
    if (path[i] == '\\' && i + 1 < path.size() && path[i + 1] == '\\') ++i;
  }
  return out;
}

}  // namespace tf
