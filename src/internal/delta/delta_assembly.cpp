#include "internal/delta/delta_assembly.h"

#include <algorithm>

namespace tf::delta {

DeltaAssembler::DeltaAssembler(const DeltaPlan& plan, const platform::RandomAccessFile& old_file,
                               Sink sink)
    : plan_(plan), old_file_(old_file), sink_(std::move(sink)) {}

// Blocks that lie one after the other in the old copy too (all of them
// but those around a change, most of the time) are copied as one run, a
// read and a write of up to kMaxCopy: a call per block cost more in the
// kernel than the bytes themselves.
Status DeltaAssembler::CopyOldUpTo(int64_t end) {
  constexpr int64_t kMaxCopy = int64_t{1} << 20;
  const int64_t block_size = plan_.index.block_size;
  const std::vector<int64_t>& old_offset = plan_.sources.old_offset;
  while (next_ < end) {
    const size_t first = static_cast<size_t>(next_ / block_size);
    const int64_t source = old_offset[first];
    if (source < 0) {
      return Fail(ErrorCode::kCorrupt, "range answer left out bytes " + std::to_string(next_) + "-" +
                                           std::to_string(end - 1));
    }
    const int64_t limit = std::min(end, next_ + kMaxCopy);
    const int64_t first_start = static_cast<int64_t>(first) * block_size;
    int64_t run_end = first_start + plan_.index.BlockLength(first);
    for (size_t block = first + 1; run_end < limit && block < old_offset.size() &&
                                   old_offset[block] == source + (run_end - first_start);
         ++block) {
      run_end += plan_.index.BlockLength(block);
    }
    const int64_t length = std::min(run_end, limit) - next_;
    buffer_.resize(static_cast<size_t>(length));
    TF_TRY(old_file_.ReadAt(source + (next_ - first_start), buffer_));
    TF_TRY(sink_(buffer_));
    next_ += length;
  }
  return {};
}

Status DeltaAssembler::Fetched(int64_t offset, std::span<const std::byte> bytes) {
  const int64_t end = std::min(offset + static_cast<int64_t>(bytes.size()), plan_.index.file_size);
  if (end <= next_) return {};
  TF_TRY(CopyOldUpTo(offset));
  const size_t skip = static_cast<size_t>(next_ - offset);
  TF_TRY(sink_(bytes.subspan(skip, static_cast<size_t>(end - next_))));
  next_ = end;
  return {};
}

Status DeltaAssembler::Finish() { return CopyOldUpTo(plan_.index.file_size); }

}  // namespace tf::delta
