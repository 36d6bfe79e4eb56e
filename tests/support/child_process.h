// The one way tests start a process: a program as a child with a given
// standard input (whole, or fed as it goes) whose standard output and
// standard error are collected, so tests can drive the real binary or a
// tool of the host, watch its output as it goes and kill it at a chosen
// moment. POSIX and Windows twins (child_process_posix.cpp,
// child_process_win32.cpp) do the OS part.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tf::testing {

struct ChildOptions {
  std::string cwd;               // the child's working directory; "" keeps ours
  bool keep_input_open = false;  // standard input stays open for Send
};

/// The interrupt a test can send: SIGINT, or on Windows Ctrl+C (the child
/// has a console of its own, so the event reaches it alone).
inline constexpr int kInterrupt = 2;
/// The terminate request: SIGTERM. Windows has no counterpart a program
/// can send to a console process; Signal() does nothing there.
inline constexpr int kTerminate = 15;

class ChildProcess {
 public:
  /// Starts argv[0] (looked up along PATH when it has no directory part;
  /// on Windows ".exe" is added to a name without extension) with the
  /// rest as arguments; `input` is its whole standard input (end of input
  /// follows it).
  explicit ChildProcess(const std::vector<std::string>& argv, const std::string& input = "")
      : ChildProcess(argv, input, ChildOptions{}) {}
  ChildProcess(const std::vector<std::string>& argv, const std::string& input,
               const ChildOptions& options);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  /// Collects output until `needle` shows up on either stream (true), or
  /// both streams end or `timeout` passes (false).
  bool WaitForOutput(std::string_view needle, std::chrono::milliseconds timeout);

  /// Kills the child (SIGKILL, TerminateProcess) and reaps it.
  void Kill();

  /// Collects all output and waits for the exit; the child is killed when
  /// it outlives `timeout`. Returns the exit code, or -1 when a signal
  /// ended it or it was killed.
  int Wait(std::chrono::milliseconds timeout);

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }
  int pid() const;

  /// With ChildOptions::keep_input_open: writes all of `bytes` to the
  /// child's standard input; false when it doesn't take them in time.
  bool Send(std::string_view bytes, std::chrono::milliseconds timeout = std::chrono::seconds(30));

  /// Ends the child's standard input.
  void CloseInput();

  /// Adds to out() and err() what the child writes within `timeout`; false
  /// once both streams have ended.
  bool Collect(std::chrono::milliseconds timeout);

  /// Sends kInterrupt, kTerminate or another POSIX signal number.
  void Signal(int number);

  /// True once the child has ended (it is reaped then).
  bool HasEnded();

  /// The end status once the child has ended (see ExitCode), collecting its
  /// output meanwhile, or nothing after `timeout`.
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout);

  /// Resident memory of the child in KiB, or -1 when it can't be read.
  long ResidentKiB() const;

  struct Os;  // the platform's handles and pipes

 private:
  // Blocks until the child has ended and keeps its end status.
  void Reap();

  std::unique_ptr<Os> os_;
  std::string out_;
  std::string err_;
  int status_ = 0;
  bool exited_ = false;
};

#ifdef TALLYFORGE_HELPER_DIR
/// A child that sleeps `seconds` and exits with 0 (the host's sleep on
/// POSIX; Windows has none, the tests' own helper stands in).
inline std::vector<std::string> SleeperCommand(int seconds) {
#ifdef _WIN32
  return {TALLYFORGE_HELPER_DIR "/child_probe" TALLYFORGE_EXE_SUFFIX, "sleep",
          std::to_string(seconds)};
#else
  return {"sleep", std::to_string(seconds)};
#endif
}
#endif

/// The exit code in an end status from WaitForExit, or nothing when the
/// child did not end by itself (a signal, or on Windows an unhandled
/// console event or exception).
std::optional<int> ExitCode(int status);

}  // namespace tf::testing
