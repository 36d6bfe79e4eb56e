// Replies written straight to a file descriptor: the interactive mode's
// standard output, where the launcher must see every line at once.
#pragma once

#include <string_view>

#include "base/reply_writer.h"

namespace tf::platform {

class FdReplyWriter final : public ReplyWriter {
 public:
  /// Writes to `fd` (not owned, never closed).
  explicit FdReplyWriter(int fd) : fd_(fd) {}
  FdReplyWriter(const FdReplyWriter&) = delete;
  FdReplyWriter& operator=(const FdReplyWriter&) = delete;

  /// One system write per reply, repeated only for what a partial write
  /// left over; no buffering, no line-ending translation. A failed write
  /// drops the rest of the reply.
  void Write(std::string_view reply) override;

 private:
  int fd_;
};

}  // namespace tf::platform
