// The sink for protocol replies and progress lines. Present (standard
// output) in the interactive mode, absent (nullptr) in batch mode.
#pragma once

#include <string_view>

namespace tf {

class ReplyWriter {
 public:
  virtual ~ReplyWriter() = default;
  /// Writes one reply at once, whole, unbuffered. Never fails visibly.
  virtual void Write(std::string_view reply) = 0;
};

}  // namespace tf
