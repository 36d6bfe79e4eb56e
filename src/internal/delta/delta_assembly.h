// Putting a new file together, front to back, from the bytes fetched for
// it and the blocks its old copy already holds, so that the result can be
// written and hashed as one stream.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "base/result.h"
#include "internal/delta/delta_plan.h"
#include "platform/random_access_file.h"

namespace tf::delta {

class DeltaAssembler {
 public:
  /// Takes the new file's bytes in order.
  using Sink = std::function<Status(std::span<const std::byte>)>;

  DeltaAssembler(const DeltaPlan& plan, const platform::RandomAccessFile& old_file, Sink sink);

  /// Fetched bytes of the new file from `offset` on. Calls come in order of
  /// offset (pieces of one range, then the next range); bytes before them
  /// that were not fetched are taken from the old copy first, and bytes
  /// already written are skipped.
  [[nodiscard]] Status Fetched(int64_t offset, std::span<const std::byte> bytes);

  /// Takes what is left from the old copy. Fails where a byte was neither
  /// fetched nor found in the old copy (an answer that left out a range).
  [[nodiscard]] Status Finish();

  int64_t written() const { return next_; }

 private:
  /// Writes [next_, end) from the old copy's blocks.
  [[nodiscard]] Status CopyOldUpTo(int64_t end);

  const DeltaPlan& plan_;
  const platform::RandomAccessFile& old_file_;
  Sink sink_;
  int64_t next_ = 0;  // the next byte of the new file to write
  std::vector<std::byte> buffer_;
};

}  // namespace tf::delta
