// The console format for command-line runs, one line of tab-separated
// columns per record:
//   local time   LEVEL   dir/file:line   message   {"key": value, ...}
// The fields column (and its tab) is left out when nothing is in it.
// Records at Warn and above are followed by a line feed and the call
// stack, innermost first, without the logger's own frames.
#pragma once

#include "log/encoding_logger.h"

namespace tf::log {

class ConsoleLogger final : public EncodingLogger {
 public:
  /// Writes every record (minimum level Debug) to `output.sink`.
  explicit ConsoleLogger(LoggerOutput output = {StderrSink()});

 protected:
  std::string Encode(const Record& record, TimePoint time) const override;
};

/// The caller column's path: the last directory and the file name
/// ("src/log/x.cpp" -> "log/x.cpp"); the whole path with fewer than two "/".
std::string_view TrimCallerPath(std::string_view path);

}  // namespace tf::log
