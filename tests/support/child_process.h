// Runs a program as a child process with a given standard input and
// collects its standard output and standard error, so tests can drive the
// real binary, watch its output as it goes and kill it at a chosen moment.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tf::testing {

class ChildProcess {
 public:
  /// Starts argv[0] with the rest as arguments; `input` is its whole
  /// standard input (end of input follows it).
  explicit ChildProcess(const std::vector<std::string>& argv, const std::string& input = "") {
    int in[2], out[2], err[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) {
      throw std::runtime_error("pipe failed");
    }
    // Everything the child needs is prepared before the fork: only
    // async-signal-safe calls may run between fork and exec.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    out_fd_ = out[0];
    err_fd_ = err[0];
    // The input is small; a child that stops reading early must not
    // block us, so a broken pipe is simply the end of it.
    ::signal(SIGPIPE, SIG_IGN);
    for (size_t done = 0; done < input.size();) {
      const ssize_t n = ::write(in[1], input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::close(in[1]);
  }

  ~ChildProcess() {
    if (!exited_) Kill();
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
  int out_fd_ = -1;
  int err_fd_ = -1;
  int status_ = 0;
  bool exited_ = false;
  std::string out_;
  std::string err_;
};

}  // namespace tf::testing
