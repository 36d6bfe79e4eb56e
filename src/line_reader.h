// Cutting a byte stream into protocol lines inside one fixed buffer.
//
// A line is the bytes up to the next line feed; one carriage return right
// before it is dropped too. Bytes after the last line feed form a final
// line. A line and its line feed must fit in the buffer: a buffer of N bytes
// reads lines of at most N-1 bytes, a longer one stops the reader. Lines are
// never copied into a growing buffer.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace tf {

/// Reads up to `size` bytes into `into`; returns the count, 0 at the end of
/// input, or a negative value when reading failed.
using ByteSource = std::function<std::ptrdiff_t(char* into, size_t size)>;

/// A ByteSource over a file descriptor (interrupted reads are retried).
ByteSource ReadFromFd(int fd);

/// The buffer size of the interactive mode: 64 MiB.
inline constexpr size_t kLineBufferSize = size_t{64} << 20;

class LineReader {
 public:
  enum class Stop { kNone, kEndOfInput, kReadFailed, kTooLong };

  /// Allocates the buffer of `buffer_size` bytes (at least 1) without
  /// touching its pages, so an idle reader stays small in memory.
  LineReader(ByteSource source, size_t buffer_size);
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  /// The next line, valid until the next call; nothing once the input has
  /// ended, reading failed or a line was too long (see stop()).
  std::optional<std::string_view> Next();

  /// Why Next() returned nothing.
  Stop stop() const { return stop_; }

 private:
  /// Moves the unread bytes to the front and reads more behind them.
  /// Returns false (with stop_ set) when no more bytes can come.
  bool Fill();

  ByteSource source_;
  size_t capacity_;
  std::unique_ptr<char[]> buffer_;
  size_t begin_ = 0;    // first unread byte
  size_t scanned_ = 0;  // bytes before this are known to hold no line feed
  size_t end_ = 0;      // one past the last byte read
  Stop stop_ = Stop::kNone;
};

}  // namespace tf
