// The logger that discards every record (interactive mode without
// --logging, and the state before initializeLogging).
#pragma once

#include "log/logger.h"

namespace tf::log {

class SilentLogger final : public Logger {
 public:
  /// Discards the record; never fails, writes nothing anywhere.
  void Write(const Record&) override {}
};

}  // namespace tf::log
