// Choosing, once at start, where log records go.
#pragma once

#include <memory>
#include <string>

#include "log/logger.h"
#include "settings.h"

namespace tf {

/// Console log (batch; Error records only with --quiet, JSON lines with
/// --json-log), silent (interactive), or the rotating JSON file
/// (interactive with --logging). Sets both process-wide loggers.
void initializeLogging(const Settings& settings);

/// A logger writing JSON records of at least `min_level` to the rotating
/// log file `filename`.
std::shared_ptr<log::Logger> initializeLogger(const std::string& filename,
                                              log::Level min_level);

}  // namespace tf
