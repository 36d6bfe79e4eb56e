#include "platform/process.h"
#include "platform/process_testing.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>
#include <thread>

#include "platform/fs.h"

extern char** environ;

namespace tf::platform {
namespace {

constexpr auto kProbeInterval = std::chrono::milliseconds(100);

// Used by execvp when PATH is not set at all.
constexpr std::string_view kDefaultSearchPath = "/usr/bin:/bin";

Status CheckWatchable(int32_t pid) {
  // Waiting for ourselves would never end; pid 0 and negative values name
  // process groups, not a process.
  if (pid <= 0 || pid == ::getpid()) {
    return Fail(ErrorCode::kInvalidArgument, "cannot wait for process " + std::to_string(pid));
  }
  return {};
}

bool ProcessExists(int32_t pid) {
  // EPERM: it exists, we just may not signal it.
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

bool IsExecutableFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

Status WaitForProcessExitByProbing(int32_t pid) {
  TF_TRY(CheckWatchable(pid));
  if (!ProcessExists(pid)) return Fail(OsError("find process", std::to_string(pid), ESRCH));
  while (ProcessExists(pid)) std::this_thread::sleep_for(kProbeInterval);
  return {};
}

Status WaitForProcessExit(int32_t pid) {
  TF_TRY(CheckWatchable(pid));
#ifdef SYS_pidfd_open
  // A pidfd becomes readable when the process ends, child of ours or not.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    pollfd watch{.fd = pidfd, .events = POLLIN, .revents = 0};
    int ready;
    do {
      ready = ::poll(&watch, 1, -1);
    } while (ready < 0 && errno == EINTR);
    const int poll_errno = errno;
    ::close(pidfd);
    if (ready < 0) return Fail(OsError("wait for process", std::to_string(pid), poll_errno));
    return {};
  }
  if (errno == ESRCH) return Fail(OsError("find process", std::to_string(pid), ESRCH));
  // Older kernels and some sandboxes have no pidfds: probe instead.
#endif
  return WaitForProcessExitByProbing(pid);
}

Result<std::string> FindProgram(const std::string& name, std::string_view search_path) {
  if (name.empty()) return Fail(ErrorCode::kInvalidArgument, "empty program name");
  if (name.find('/') != std::string::npos) return name;
  // Empty and relative PATH elements would mean the working directory (or
  // somewhere below it); they are skipped on purpose.
  size_t start = 0;
  while (start <= search_path.size()) {
    size_t end = search_path.find(':', start);
    if (end == std::string_view::npos) end = search_path.size();
    const std::string_view dir = search_path.substr(start, end - start);
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate(dir);
      if (candidate.back() != '/') candidate += '/';
      candidate += name;
      if (IsExecutableFile(candidate)) return candidate;
    }
    start = end + 1;
  }
  return Fail(ErrorCode::kNotFound, name + ": executable file not found in PATH");
}

Status StartDetachedProcess(const std::string& path) {
  const char* path_env = ::getenv("PATH");
  TF_TRY_ASSIGN(
      const std::string program,
      FindProgram(path, path_env != nullptr ? std::string_view(path_env) : kDefaultSearchPath));

  posix_spawn_file_actions_t streams;
  ::posix_spawn_file_actions_init(&streams);
  ::posix_spawn_file_actions_addopen(&streams, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&streams, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addopen(&streams, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

  // The program starts with a clean signal state whatever we blocked or
  // ignored ourselves.
  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  sigset_t none;
  sigset_t defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (const int signal : {SIGINT, SIGTERM, SIGPIPE, SIGCHLD}) sigaddset(&defaults, signal);
  ::posix_spawnattr_setsigmask(&attributes, &none);
  ::posix_spawnattr_setsigdefault(&attributes, &defaults);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  pid_t child = 0;
  // posix_spawn reports a failing exec (missing file, no permission, bad
  // format) as its result, so a program that did not start is never taken
  // for one that did.
  const int error = ::posix_spawn(&child, program.c_str(), &streams, &attributes, argv, environ);
  ::posix_spawnattr_destroy(&attributes);
  ::posix_spawn_file_actions_destroy(&streams);
  if (error != 0) return Fail(OsError("start", program, error));

  // Not waited for in any sense that matters to the caller: this only
  // collects the exit status so that no zombie stays behind while we live.
  try {
    std::thread([child] { ::waitpid(child, nullptr, 0); }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the zombie stays until we end, which is harmless.
  }
  return {};
}

}  // namespace tf::platform
