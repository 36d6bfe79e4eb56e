#include "platform/signals.h"

#include <windows.h>

#include <atomic>
#include <string>

namespace tf::platform {
namespace {

std::function<void(TerminationSignal)> g_on_signal;
std::atomic<bool> g_handled{false};

BOOL WINAPI OnConsoleEvent(DWORD event) {
  TerminationSignal signal;
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      signal = TerminationSignal::kInterrupt;
      break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      signal = TerminationSignal::kTerminate;
      break;
    default:
      return FALSE;
  }
  // The system runs this handler on a thread of its own.
  if (!g_handled.exchange(true)) g_on_signal(signal);
  if (signal == TerminationSignal::kTerminate) {
    // Returning lets the system end the process at once; the main thread
    // ends it itself meanwhile, after its last record.
    ::Sleep(INFINITE);
  }
  return TRUE;
}

}  // namespace

std::string_view SignalName(TerminationSignal signal) {
  return signal == TerminationSignal::kInterrupt ? "interrupt" : "terminated";
}

Status WatchTerminationSignals(std::function<void(TerminationSignal)> on_signal) {
  g_on_signal = std::move(on_signal);
  if (!::SetConsoleCtrlHandler(OnConsoleEvent, TRUE)) {
    return Fail(ErrorCode::kOther,
                "register console handler: error " + std::to_string(::GetLastError()));
  }
  return {};
}

}  // namespace tf::platform
