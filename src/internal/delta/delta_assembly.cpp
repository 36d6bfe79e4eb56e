#include "internal/delta/delta_assembly.h"

#include <algorithm>

namespace tf::delta {

DeltaAssembler::DeltaAssembler(const DeltaPlan& plan, const platform::RandomAccessFile& old_file,
                               Sink sink)
    : plan_(plan), old_file_(old_file), sink_(std::move(sink)) {}

Status DeltaAssembler::CopyOldUpTo(int64_t end) {
  const int64_t block_size = plan_.index.block_size;
  while (next_ < end) {
    const size_t block = static_cast<size_t>(next_ / block_size);
    const int64_t source = plan_.sources.old_offset[block];
    if (source < 0) {
      return Fail(ErrorCode::kCorrupt, "range answer left out bytes " + std::to_string(next_) + "-" +
                                           std::to_string(end - 1));
    }
    const int64_t within = next_ - static_cast<int64_t>(block) * block_size;
    const int64_t block_end = static_cast<int64_t>(block) * block_size + plan_.index.BlockLength(block);
    const int64_t length = std::min({end, block_end, next_ + (int64_t{1} << 20)}) - next_;
    buffer_.resize(static_cast<size_t>(length));
    TF_TRY(old_file_.ReadAt(source + within, buffer_));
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
