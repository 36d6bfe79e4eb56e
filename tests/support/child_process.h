// The one way tests start a process: a program as a child with a given
// standard input (whole, or fed as it goes) whose standard output and
// standard error are collected, so tests can drive the real binary or a
// tool of the host, watch its output as it goes and kill it at a chosen
// moment.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <errno.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tf::testing {

struct ChildOptions {
  std::string cwd;               // the child's working directory; "" keeps ours
  bool keep_input_open = false;  // standard input stays open for Send
};

class ChildProcess {
 public:
  /// Starts argv[0] (looked up along PATH when it has no "/") with the
  /// rest as arguments; `input` is its whole standard input (end of input
  /// follows it).
  explicit ChildProcess(const std::vector<std::string>& argv, const std::string& input = "")
      : ChildProcess(argv, input, ChildOptions{}) {}

  ChildProcess(const std::vector<std::string>& argv, const std::string& input,
               const ChildOptions& options) {
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
    // Everything the child needs is prepared before the fork: only
    // async-signal-safe calls may run between fork and exec.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const char* cwd = options.cwd.empty() ? nullptr : options.cwd.c_str();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      if (cwd != nullptr && ::chdir(cwd) != 0) ::_exit(127);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    out_fd_ = out[0];
    err_fd_ = err[0];
    input_fd_ = in[1];
    // A child that stops reading early must not kill us: a broken pipe is
    // simply the end of its input.
    ::signal(SIGPIPE, SIG_IGN);
    if (options.keep_input_open) {
      ::fcntl(input_fd_, F_SETFL, O_NONBLOCK);
      Send(input);
      return;
    }
    // The input is small: written whole, then closed.
    for (size_t done = 0; done < input.size();) {
      const ssize_t n = ::write(input_fd_, input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    CloseInput();
  }

  ~ChildProcess() {
    if (!exited_) Kill();
    CloseInput();
    if (out_fd_ >= 0) ::close(out_fd_);
    if (err_fd_ >= 0) ::close(err_fd_);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  /// Collects output until `needle` shows up on either stream (true), or
  /// both streams end or `timeout` passes (false).
  bool WaitForOutput(std::string_view needle, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (true) {
      if (out_.find(needle) != std::string::npos || err_.find(needle) != std::string::npos) {
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !Pump(static_cast<int>(left.count()))) return false;
    }
  }

  /// Kills the child with SIGKILL and reaps it.
  void Kill() {
    if (exited_) return;
    ::kill(pid_, SIGKILL);
    Reap();
  }

  /// Collects all output and waits for the exit; the child is killed when
  /// it outlives `timeout`. Returns the exit status, or -1 when killed.
  int Wait(std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        Kill();
        return -1;
      }
      if (!Pump(static_cast<int>(left.count()))) break;
    }
    Reap();
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }
  pid_t pid() const { return pid_; }

  /// With ChildOptions::keep_input_open: writes all of `bytes` to the
  /// child's standard input; false when it doesn't take them in time.
  bool Send(std::string_view bytes, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!bytes.empty()) {
      if (input_fd_ < 0) return false;
      const ssize_t n = ::write(input_fd_, bytes.data(), bytes.size());
      if (n > 0) {
        bytes.remove_prefix(static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno != EAGAIN) return false;
      pollfd writable{input_fd_, POLLOUT, 0};
      if (std::chrono::steady_clock::now() >= until || ::poll(&writable, 1, 100) < 0) return false;
    }
    return true;
  }

  /// Ends the child's standard input.
  void CloseInput() {
    if (input_fd_ >= 0) ::close(input_fd_);
    input_fd_ = -1;
  }

  /// Adds to out() and err() what the child writes within `timeout`; false
  /// once both streams have ended.
  bool Collect(std::chrono::milliseconds timeout) { return Pump(static_cast<int>(timeout.count())); }

  void Signal(int number) {
    if (!exited_) ::kill(pid_, number);
  }

  /// True once the child has ended (it is reaped then).
  bool HasEnded() {
    if (!exited_ && ::waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
    return exited_;
  }

  /// The wait status once the child has ended, collecting its output
  /// meanwhile, or nothing after `timeout`.
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!HasEnded()) {
      if (std::chrono::steady_clock::now() >= until) return std::nullopt;
      if (!Collect(std::chrono::milliseconds(20))) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status_;
  }

 private:
  // Reads what is there within `timeout_ms`; false once both streams ended.
  bool Pump(int timeout_ms) {
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    if (out_fd_ < 0 && err_fd_ < 0) return false;
    if (::poll(fds, 2, timeout_ms) <= 0) return true;
    char buffer[65536];
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? out_ : err_).append(buffer, static_cast<size_t>(n));
      } else {
        ::close(fds[i].fd);
        (i == 0 ? out_fd_ : err_fd_) = -1;
      }
    }
    return true;
  }

  void Reap() {
    if (exited_) return;
    ::waitpid(pid_, &status_, 0);
    exited_ = true;
  }

  pid_t pid_ = -1;
  int input_fd_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  int status_ = 0;
  bool exited_ = false;
  std::string out_;
  std::string err_;
};

}  // namespace tf::testing
