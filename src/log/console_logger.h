// The console format for command-line runs, one line of tab-separated
// columns per record:
//   local time   LEVEL   dir/file:line   message   {"key": value, ...}
// The fields column (and its tab) is left out when nothing is in it.
// Error records are followed by a line feed and the call stack, innermost
// first, without the logger's own frames. Warn records (retry notices)
// come without: they are many, and the place they come from is known.
#pragma once

#include "log/encoding_logger.h"

namespace tf::log {

class ConsoleLogger final : public EncodingLogger {
 public:
  /// Writes records at `min_level` and above (by default all) to
  /// `output.sink`.
  explicit ConsoleLogger(LoggerOutput output = {StderrSink()}, Level min_level = Level::kDebug);

 protected:
  std::string Encode(const Record& record, TimePoint time) const override;
};

/// The caller column's path: the last directory and the file name
/// ("src/log/x.cpp" -> "log/x.cpp"); the whole path with fewer than two "/".
std::string_view TrimCallerPath(std::string_view path);

}  // namespace tf::log
