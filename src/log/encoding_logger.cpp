#include "log/encoding_logger.h"

#include <utility>

namespace tf::log {

EncodingLogger::EncodingLogger(Level min_level, LoggerOutput output)
    : min_level_(min_level), output_(std::move(output)) {}

void EncodingLogger::Write(const Record& record) {
  if (record.level < min_level_) return;
  const TimePoint time = output_.now();
  const auto written = output_.sink->Write(Encode(record, time));
  if (written) return;
  // The record is lost; say so once, and let the caller carry on.
  std::string line = FormatUtcTime(time);
  line += " log write error: ";
  line += written.error().message;
  line += '\n';
  (void)output_.failure_sink->Write(line);
}

}  // namespace tf::log
