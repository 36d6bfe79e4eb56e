// The file logger's format: one JSON object per line, no spaces,
// {"level":"info","ts":1647249630.123456,"msg":"...", fields in call order}.
// No caller, stack or logger name.
#pragma once

#include "log/encoding_logger.h"

namespace tf::log {

class JsonLogger final : public EncodingLogger {
 public:
  /// Writes records at `min_level` and above to `output.sink`.
  JsonLogger(Level min_level, LoggerOutput output);

 protected:
  std::string Encode(const Record& record, TimePoint time) const override;
};

}  // namespace tf::log
