// Running the program under test once: an argument vector in, both
// streams and the exit status out. TALLYFORGE_BINARY is set by the build
// for every test program.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "child_process.h"
#include "test_support.h"

namespace tf::testing {

struct ToolRun {
  int status;
  std::string out;
  std::string err;
};

/// Runs the program in `cwd` (by default the root directory) with `args`;
/// `stdin_text` is all of its input.
inline ToolRun RunTool(const std::vector<std::string>& args, const std::string& cwd = "",
                       const std::string& stdin_text = "") {
  std::vector<std::string> argv = {TALLYFORGE_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildProcess child(argv, stdin_text, {.cwd = cwd.empty() ? NativePath("/") : cwd});
  const int status = child.Wait(std::chrono::seconds(60));
  return {status, child.out(), child.err()};
}

}  // namespace tf::testing
