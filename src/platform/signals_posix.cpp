#include "platform/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>
#include <thread>

#include "platform/fs.h"

namespace tf::platform {
namespace {

// The write end of the pipe that carries signal numbers from the handler to
// the watcher thread. A handler (not sigwait) is used because signals go to
// whichever thread has them unblocked; a handler catches them on any
// thread, including ones we did not start.
std::atomic<int> g_signal_pipe{-1};

extern "C" void ForwardSignal(int number) {
  const int saved_errno = errno;
  const unsigned char byte = static_cast<unsigned char>(number);
  // Non-blocking: should the pipe ever be full, the signal is dropped,
  // which only matters after the first one anyway.
  [[maybe_unused]] const ssize_t written = ::write(g_signal_pipe.load(), &byte, 1);
  errno = saved_errno;
}

TerminationSignal FromNumber(int number) {
  return number == SIGINT ? TerminationSignal::kInterrupt : TerminationSignal::kTerminate;
}

}  // namespace

std::string_view SignalName(TerminationSignal signal) {
  return signal == TerminationSignal::kInterrupt ? "interrupt" : "terminated";
}

Status WatchTerminationSignals(std::function<void(TerminationSignal)> on_signal) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return Fail(OsError("create", "signal pipe", errno));
  ::fcntl(ends[1], F_SETFL, O_NONBLOCK);

  // The watcher runs before the handlers exist, so a signal is never taken
  // over without someone to act on it. The read end stays open for the life
  // of the process: closing it would turn a later signal's write into
  // SIGPIPE.
  try {
    std::thread([read_end = ends[0], on_signal = std::move(on_signal)] {
      unsigned char byte = 0;
      ssize_t got;
      do {
        got = ::read(read_end, &byte, 1);
      } while (got < 0 && errno == EINTR);
      if (got == 1) on_signal(FromNumber(byte));
    }).detach();
  } catch (const std::system_error& error) {
    ::close(ends[0]);
    ::close(ends[1]);
    return Fail(ErrorCode::kOther, std::string("start signal watcher: ") + error.what());
  }
  g_signal_pipe.store(ends[1]);

  struct sigaction action {};
  action.sa_handler = ForwardSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (const int number : {SIGINT, SIGTERM}) {
    if (::sigaction(number, &action, nullptr) != 0) {
      return Fail(OsError("register handler for", number == SIGINT ? "SIGINT" : "SIGTERM", errno));
    }
  }
  return {};
}

}  // namespace tf::platform
