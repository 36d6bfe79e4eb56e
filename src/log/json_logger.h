// The file logger's format: one JSON object per line, no spaces,
// {"level":"info","ts":1647249630.123456,"msg":"...", fields in call order}.
// No caller or logger name; the console's JSON form adds the call stack to
// Error records as a last member "stacktrace".
#pragma once

#include "log/encoding_logger.h"

namespace tf::log {

class JsonLogger final : public EncodingLogger {
 public:
  enum class ErrorStacks { kLeftOut, kAdded };

  /// Writes records at `min_level` and above to `output.sink`.
  JsonLogger(Level min_level, LoggerOutput output, ErrorStacks stacks = ErrorStacks::kLeftOut);

 protected:
  std::string Encode(const Record& record, TimePoint time) const override;

 private:
  ErrorStacks stacks_;
};

}  // namespace tf::log
