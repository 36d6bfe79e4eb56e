// Running a program as a benchmark measures it: one fresh process from
// start to exit, its output sent where the caller says.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace tf::bench {

struct ExitedRun {
  bool ok = false;  // started and ended with status 0
  double wall_ms = 0;
  double cpu_ms = 0;   // user + system
  double peak_mb = 0;  // largest resident size
};

/// Runs `args[0]` with `args` and waits for it. Standard output goes to
/// `stdout_path` (made or emptied); standard error to /dev/null unless
/// `keep_stderr`. `env` is the environment, the caller's when null.
inline ExitedRun RunToExit(std::vector<std::string> args, const std::string& stdout_path = "/dev/null",
                           bool keep_stderr = false, char** env = nullptr) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!keep_stderr) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const auto start = std::chrono::steady_clock::now();
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env != nullptr ? env : environ);
  posix_spawn_file_actions_destroy(&actions);
  ExitedRun run;
  if (rc != 0) return run;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return run;
  run.wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  run.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  run.cpu_ms = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

}  // namespace tf::bench
