// Writing a list file's bytes: one zlib stream at the default level,
// compressed on several cores.
//
// The stream is cut into chunks that are deflated in parallel with
// libdeflate at level 6 (its default, and more than twice as fast as
// zlib's). Each chunk comes out as a complete deflate stream; its final
// block is made an ordinary one and an empty stored block (a sync flush)
// is added, so the chunk ends byte-aligned and the next one can follow.
// The chunks' Adler-32 values are combined. The result is one ordinary
// zlib stream: header 78 9C, the chunks (the last ending with the sync
// flush's empty stored block), a final empty stored block, and the
// Adler-32.
//
// The first bytes of a list stream (the head: type definitions and the
// list's length) are known only after a pass over the whole list, so the
// writer takes them whenever they are ready: the bytes after them are
// compressed meanwhile and held until the head has gone out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

struct libdeflate_compressor;

namespace tf::listcodec {

/// Turns a complete raw deflate stream into one that the next can follow:
/// its last block is no longer marked final, and an empty stored block
/// ends it on a byte boundary. False when `deflate` is no valid stream.
[[nodiscard]] bool EndWithSyncFlush(std::string* deflate);

class ParallelZlibWriter {
 public:
  using Sink = std::function<Status(std::string_view)>;

  /// Compressed bytes go to `sink` in stream order. `threads` chunks are
  /// compressed at once (0: one per processor core).
  explicit ParallelZlibWriter(Sink sink, unsigned threads = 0,
                              size_t chunk_bytes = 1024 * 1024);
  /// Waits for chunks still being compressed; writes nothing more.
  ~ParallelZlibWriter();
  ParallelZlibWriter(const ParallelZlibWriter&) = delete;
  ParallelZlibWriter& operator=(const ParallelZlibWriter&) = delete;

  /// Appends uncompressed bytes after the head. Fails once the sink or
  /// the compressor failed.
  [[nodiscard]] Status Write(std::string_view data);

  /// Sets the bytes that come first in the stream, before everything given
  /// to Write(); at most once, before Finish() (default: none).
  [[nodiscard]] Status SetHead(std::string_view head);

  /// Compresses what is left and writes the end of the stream.
  [[nodiscard]] Status Finish();

 private:
  struct Chunk {
    std::string bytes;  // deflate data ending in a sync flush
    uint32_t adler = 1;
    size_t input_size = 0;
    bool ok = true;
  };

  /// Deflates one chunk into raw deflate data ending in a sync flush.
  /// Safe to call from several threads.
  Chunk CompressChunk(std::string input);

  void Submit();
  [[nodiscard]] Status TakeOldest();
  [[nodiscard]] Status Emit(Chunk chunk);

  Sink sink_;
  unsigned threads_;
  size_t chunk_bytes_;
  std::string pending_;  // input of the chunk being filled
  std::deque<std::future<Chunk>> in_flight_;
  bool head_written_ = false;
  std::vector<Chunk> held_;  // compressed before the head was known
  uint32_t head_adler_ = 1;
  size_t head_size_ = 0;
  uint32_t body_adler_ = 1;
  uint64_t body_size_ = 0;
  Status status_;
  // Compressors are reused: setting one up costs more than a small chunk.
  std::mutex compressors_mutex_;
  std::vector<libdeflate_compressor*> compressors_;
};

}  // namespace tf::listcodec
