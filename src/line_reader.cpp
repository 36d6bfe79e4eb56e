#include "line_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace tf {
namespace {

// Reads are capped so that input arriving faster than it is used (a file
// on standard input) fills only what it needs of the buffer.
constexpr size_t kReadChunk = size_t{1} << 20;

std::string_view DropTrailingCarriageReturn(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

ByteSource ReadFromFd(int fd) {
  return [fd](char* into, size_t size) -> std::ptrdiff_t {
    for (;;) {
#ifdef _WIN32
      const int n = ::_read(fd, into, static_cast<unsigned>(size));
#else
      const ssize_t n = ::read(fd, into, size);
#endif
      if (n >= 0 || errno != EINTR) return n;
    }
  };
}

LineReader::LineReader(ByteSource source, size_t buffer_size)
    : source_(std::move(source)),
      capacity_(buffer_size == 0 ? 1 : buffer_size),
      // new char[] leaves the bytes uninitialised: the pages are only
      // touched when input lands in them.
      buffer_(new char[capacity_]) {}

std::optional<std::string_view> LineReader::Next() {
  if (stop_ != Stop::kNone) return std::nullopt;
  char* const buffer = buffer_.get();
  for (;;) {
    if (scanned_ < end_) {
      const void* found = std::memchr(buffer + scanned_, '\n', end_ - scanned_);
      if (found != nullptr) {
        const size_t line_feed = static_cast<size_t>(static_cast<const char*>(found) - buffer);
        const std::string_view line(buffer + begin_, line_feed - begin_);
        begin_ = scanned_ = line_feed + 1;
        return DropTrailingCarriageReturn(line);
      }
      scanned_ = end_;
    }
    if (!Fill()) {
      if (stop_ == Stop::kEndOfInput && end_ > begin_) {
        const std::string_view last(buffer + begin_, end_ - begin_);
        begin_ = scanned_ = end_;
        return DropTrailingCarriageReturn(last);
      }
      return std::nullopt;
    }
  }
}

bool LineReader::Fill() {
  char* const buffer = buffer_.get();
  if (begin_ > 0) {
    // Only the unfinished line moves, and it moves within the buffer.
    std::memmove(buffer, buffer + begin_, end_ - begin_);
    end_ -= begin_;
    scanned_ -= begin_;
    begin_ = 0;
  }
  if (end_ == capacity_) {
    stop_ = Stop::kTooLong;
    return false;
  }
  const size_t want = std::min(capacity_ - end_, kReadChunk);
  const std::ptrdiff_t got = source_(buffer + end_, want);
  if (got < 0) {
    stop_ = Stop::kReadFailed;
    return false;
  }
  if (got == 0) {
    stop_ = Stop::kEndOfInput;
    return false;
  }
  end_ += static_cast<size_t>(got);
  return true;
}

}  // namespace tf
