// Reading a list file's bytes: the zlib layer under the list stream.
//
// The messages are decompressed with zlib as the decoder asks for them,
// so nothing after the value message is ever decompressed. When a large
// message arrives (the value message of a real list), the reader tries to
// decompress the rest of the file in one go with libdeflate, about twice
// as fast as zlib; that succeeds only when the zlib stream ends, intact
// and with a correct Adler-32, exactly where that message ends. Anything
// else (trailing data, a damaged tail, a cut-off file) falls back to zlib
// where it left off, so both ways accept and refuse the same files.
#pragma once

#include <cstddef>
#include <string>

#include "internal/lists/file_list.h"
#include "internal/result.h"

namespace tf::listcodec {

/// The bytes of a list file as read from its source.
struct CompressedList {
  std::string bytes;
  /// The source held more than `bytes` (it was cut at a size limit).
  bool cut_short = false;
};

/// The most bytes read from a list file's source. A list stream is at most
/// a few type definitions and a value message below 1 GiB, which deflate
/// never makes much bigger.
inline constexpr size_t kMaxListFileBytes = (size_t{1} << 30) + (size_t{1} << 28);

struct InflateOptions {
  /// Messages at least this long try the one-go decompression.
  size_t whole_stream_min = 256 * 1024;
  bool allow_whole_stream = true;
  /// Set to true when the one-go decompression was used (tests look).
  bool* used_whole_stream = nullptr;
};

/// Decodes the FileList in a list file's bytes. Errors are zlib's
/// ("zlib: ...") or the decoder's ("list file: ...").
[[nodiscard]] Result<FileList> DecodeListFile(CompressedList input,
                                              const InflateOptions& options = {});

}  // namespace tf::listcodec
