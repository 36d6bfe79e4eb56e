// The common frame of the console and the file logger: level filter,
// clock, one encoding per record, one sink write, and a line on standard
// error when that write fails.
#pragma once

#include <memory>
#include <string>

#include "log/logger.h"
#include "log/record_sink.h"
#include "log/time_format.h"

namespace tf::log {

/// Where a logger writes and how it tells the time.
struct LoggerOutput {
  std::shared_ptr<RecordSink> sink;
  /// Receives one line for every record that could not be written.
  std::shared_ptr<RecordSink> failure_sink = StderrSink();
  NowFunction now = [] { return std::chrono::system_clock::now(); };
};

class EncodingLogger : public Logger {
 public:
  /// Writes records at `min_level` and above; a failed write loses the
  /// record, reports it on the failure sink and changes nothing else.
  void Write(const Record& record) final;

 protected:
  EncodingLogger(Level min_level, LoggerOutput output);
  /// The complete bytes of one record, final line feed included.
  virtual std::string Encode(const Record& record, TimePoint time) const = 0;

 private:
  Level min_level_;
  LoggerOutput output_;
};

}  // namespace tf::log
