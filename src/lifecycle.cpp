#include "lifecycle.h"

#include <memory>
#include <mutex>

#include "log/logger.h"
#include "platform/process.h"
#include "platform/signals.h"

namespace tf {
namespace {

// Hands the first signal to the quit queue, but only while the termination
// wait lasts: once it is over, the queue's owner may already be gone.
struct SignalRelay {
  std::mutex mutex;
  QuitQueue* target = nullptr;  // null once the wait is over
};

}  // namespace

bool WaitForPid(int32_t pid) {
  log::AppLog().Info("waiting for process to exit", {log::Int("pid", pid)});
  // A process that does not exist or can't be watched is not waited for,
  // and a failing wait counts as its end: the command runs in every case.
  (void)platform::WaitForProcessExit(pid);
  return true;
}

void startProcess(const std::string& path) {
  if (const Status started = platform::StartDetachedProcess(path); !started) {
    log::AppLog().Error("failed to start", {log::Err(started.error())});
  }
}

void awaitTermination(QuitQueue& quit) {
  log::AppLog().Info("awating termination");

  auto relay = std::make_shared<SignalRelay>();
  relay->target = &quit;
  const Status watching = platform::WatchTerminationSignals([relay](platform::TerminationSignal signal) {
    // Held while posting, so that the wait can't end and drop the queue
    // while a post to it is under way. A post blocks while `quit` still
    // holds its own notice; taking that notice below releases it.
    std::lock_guard lock(relay->mutex);
    if (relay->target == nullptr) return;
    log::AppLog().Info("received signal", {log::Str("signal", platform::SignalName(signal))});
    relay->target->Post(true);
  });
  if (!watching) {
    // The signals keep their default effect: they still end the process.
    log::AppLog().Error("failed to watch for signals", {log::Err(watching.error())});
  }

  quit.Receive();
  {
    std::lock_guard lock(relay->mutex);
    relay->target = nullptr;
  }
  log::AppLog().Info("exiting due to signal");
}

}  // namespace tf
