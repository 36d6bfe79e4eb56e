#include "logging_setup.h"

#include "log/console_logger.h"
#include "log/json_logger.h"
#include "log/rotating_writer.h"
#include "log/silent_logger.h"

namespace tf {
namespace {

constexpr const char* kLogFileName = "tallyforge.log";

}  // namespace

void initializeLogging(const Settings& settings) {
  std::shared_ptr<log::Logger> logger;
  if (!settings.interactive) {
    const log::Level min_level = settings.quiet ? log::Level::kError : log::Level::kDebug;
    if (settings.json_log) {
      logger = std::make_shared<log::JsonLogger>(min_level, log::LoggerOutput{log::StderrSink()},
                                                 log::JsonLogger::ErrorStacks::kAdded);
    } else {
      logger = std::make_shared<log::ConsoleLogger>(log::LoggerOutput{log::StderrSink()},
                                                    min_level);
    }
  } else if (settings.logging) {
    logger = initializeLogger(kLogFileName, log::Level::kInfo);
  } else {
    // The interactive protocol owns standard output, and the launcher
    // does not read standard error: without --logging nothing is logged.
    logger = std::make_shared<log::SilentLogger>();
  }
  log::SetLoggers(logger, logger);
}

std::shared_ptr<log::Logger> initializeLogger(const std::string& filename,
                                              log::Level min_level) {
  log::RotatingWriterOptions options;
  options.filename = filename;
  return std::make_shared<log::JsonLogger>(
      min_level, log::LoggerOutput{std::make_shared<log::RotatingWriter>(std::move(options))});
}

}  // namespace tf
