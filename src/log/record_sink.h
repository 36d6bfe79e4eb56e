// Where encoded log records go: standard error or the rotating log file.
#pragma once

#include <memory>
#include <string_view>

#include "base/result.h"

namespace tf::log {

class RecordSink {
 public:
  virtual ~RecordSink() = default;
  /// Writes one encoded record whole, with one write under the sink's lock,
  /// so records from concurrent callers never interleave. Safe for
  /// concurrent use by many threads.
  [[nodiscard]] virtual Status Write(std::string_view record) = 0;
};

/// The process's standard error, unbuffered. One shared instance.
std::shared_ptr<RecordSink> StderrSink();

}  // namespace tf::log
