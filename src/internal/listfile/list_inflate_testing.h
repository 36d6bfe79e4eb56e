// Test seam of the list-file decoder: tests, benchmarks and the fuzz target
// choose between the one-go and the windowed decompression and see which
// ran. The program itself never includes this.
#pragma once

#include <cstddef>

#include "internal/listfile/list_inflate.h"

namespace tf::listcodec {

struct InflateOptions {
  /// Messages at least this long try the one-go decompression.
  size_t whole_stream_min = 256 * 1024;
  bool allow_whole_stream = true;
};

/// What a decode did, beside its result.
struct InflateStats {
  bool used_whole_stream = false;  // the one-go decompression ran
};

/// DecodeListFile with the given options; fills `*stats` when given.
[[nodiscard]] Result<FileList> DecodeListFile(CompressedList input, const InflateOptions& options,
                                              InflateStats* stats = nullptr);

}  // namespace tf::listcodec
