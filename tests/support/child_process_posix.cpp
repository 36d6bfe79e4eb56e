// Children through fork and exec, their output read with poll.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include "child_process.h"

namespace tf::testing {

// The header spells these as plain numbers for both platforms; this ties them to the system's
// values.
static_assert(kInterrupt == SIGINT && kTerminate == SIGTERM);

// -1 marks a descriptor that is not open. Whoever closes one while the object is in use sets it
// back to -1, so it is not closed twice.
struct ChildProcess::Os {
  pid_t pid = -1;
  int input_fd = -1;
  int out_fd = -1;
  int err_fd = -1;
};

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& input,
                           const ChildOptions& options)
    : os_(std::make_unique<Os>()) {
  int in[2], out[2], err[2];
  // O_CLOEXEC keeps our ends out of the child: holding the write end of its own input, it would
  // never see that input end. dup2 clears the flag on its copies, so 0, 1 and 2 survive exec.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  // Everything the child needs is prepared before the fork: only
  // async-signal-safe calls may run between fork and exec.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  // execvp finds the end of the arguments by this null pointer.
  args.push_back(nullptr);
  const char* cwd = options.cwd.empty() ? nullptr : options.cwd.c_str();
  os_->pid = ::fork();
  if (os_->pid < 0) throw std::runtime_error("fork failed");
  if (os_->pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // A failed chdir or exec thus shows up as exit code 127. _exit skips the exit handlers and
    // buffered output copied from the parent.
    if (cwd != nullptr && ::chdir(cwd) != 0) ::_exit(127);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // Our copies of the child's ends are closed by now; an open write end here would keep its output
  // from ever ending.
  os_->out_fd = out[0];
  os_->err_fd = err[0];
  os_->input_fd = in[1];
  // A child that stops reading early must not kill us: a broken pipe is
  // simply the end of its input.
  ::signal(SIGPIPE, SIG_IGN);
  if (options.keep_input_open) {
    ::fcntl(os_->input_fd, F_SETFL, O_NONBLOCK);
    // The pipe no longer blocks, so Send can keep its time limit when the child is slow to read.
    Send(input);
    return;
  }
  // The input is small: written whole, then closed.
  for (size_t done = 0; done < input.size();) {
    const ssize_t n = ::write(os_->input_fd, input.data() + done, input.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  CloseInput();
}

ChildProcess::~ChildProcess() {
  // Kill also reaps, so no zombie is left behind.
  if (!exited_) Kill();
  CloseInput();
  if (os_->out_fd >= 0) ::close(os_->out_fd);
  if (os_->err_fd >= 0) ::close(os_->err_fd);
}

void ChildProcess::Kill() {
  if (exited_) return;
  ::kill(os_->pid, SIGKILL);
  Reap();
}

int ChildProcess::pid() const { return os_->pid; }

bool ChildProcess::Send(std::string_view bytes, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!bytes.empty()) {
    if (os_->input_fd < 0) return false;
    const ssize_t n = ::write(os_->input_fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    // EAGAIN only means that the pipe is full; other errors, such as a broken pipe, end the
    // sending.
    if (n < 0 && errno != EAGAIN) return false;
    pollfd writable{os_->input_fd, POLLOUT, 0};
    // Waits at most 100 ms at a time, so the deadline is looked at again even if the child never
    // reads.
    if (std::chrono::steady_clock::now() >= until || ::poll(&writable, 1, 100) < 0) return false;
  }
  return true;
}

void ChildProcess::CloseInput() {
  if (os_->input_fd >= 0) ::close(os_->input_fd);
  os_->input_fd = -1;
}

bool ChildProcess::Collect(std::chrono::milliseconds timeout) {
  // poll skips negative descriptors and sets their revents to 0, so a stream that has ended needs
  // no special case.
  pollfd fds[2] = {{os_->out_fd, POLLIN, 0}, {os_->err_fd, POLLIN, 0}};
  if (os_->out_fd < 0 && os_->err_fd < 0) return false;
  // Nothing arrived in time, but a stream is still open, so the caller may try again.
  if (::poll(fds, 2, static_cast<int>(timeout.count())) <= 0) return true;
  char buffer[65536];
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || fds[i].revents == 0) continue;
    // A hang-up also sets revents. read still delivers what is left in the pipe and returns 0 only
    // after that, so no output is lost when the child ends.
    const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
    if (n > 0) {
      (i == 0 ? out_ : err_).append(buffer, static_cast<size_t>(n));
    } else {
      ::close(fds[i].fd);
      (i == 0 ? os_->out_fd : os_->err_fd) = -1;
    }
  }
  return true;
}

void ChildProcess::Signal(int number) {
  // Once the child is reaped its pid may belong to another process, so nothing is sent then.
  if (!exited_) ::kill(os_->pid, number);
}

bool ChildProcess::HasEnded() {
  // With WNOHANG waitpid returns 0 while the child runs, and its pid once it has been reaped.
  if (!exited_ && ::waitpid(os_->pid, &status_, WNOHANG) == os_->pid) exited_ = true;
  return exited_;
}

void ChildProcess::Reap() {
  if (exited_) return;
  ::waitpid(os_->pid, &status_, 0);
  exited_ = true;
}

long ChildProcess::ResidentKiB() const {
  std::ifstream status("/proc/" + std::to_string(os_->pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // For "VmRSS:  1234 kB" the text after the six characters of the label is parsed; stol skips
    // the blanks and stops at "kB", giving 1234.
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

std::optional<int> ExitCode(int status) {
  // A child ended by a signal has no exit code; Wait turns the empty result into -1.
  if (!WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

}  // namespace tf::testing
