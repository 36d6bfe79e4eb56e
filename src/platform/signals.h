// Turning the interrupt and terminate signals into a notice.
#pragma once

#include <functional>
#include <string_view>

#include "base/result.h"

namespace tf::platform {

enum class TerminationSignal { kInterrupt, kTerminate };

/// The name used in log records: "interrupt" or "terminated".
std::string_view SignalName(TerminationSignal signal);

/// From now on the interrupt and terminate signals (on Windows: Ctrl+C and
/// Ctrl+Break; the console's close, logoff and shutdown events) no longer
/// end the process. The first one to arrive is handed to `on_signal` on a
/// background thread; later ones are dropped. Lasts until the process ends.
/// Before this call they keep their default effect.
[[nodiscard]] Status WatchTerminationSignals(std::function<void(TerminationSignal)> on_signal);

}  // namespace tf::platform
