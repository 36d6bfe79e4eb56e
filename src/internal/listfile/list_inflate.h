// Reading a list file's bytes: the zlib layer under the list stream.
//
// The messages are decompressed with zlib as the decoder asks for them,
// so nothing after the value message is ever decompressed. When a large
// message arrives (the value message of a real list), the reader tries to
// decompress the rest of the file in one go with libdeflate, about twice
// as fast as zlib; that succeeds only when the zlib stream ends, intact
// and with a correct Adler-32, exactly where that message ends. Anything
// else (trailing data, a damaged tail, a cut-off file) falls back to zlib
// where it left off, so both ways accept and refuse the same files. A list
// file that arrives in pieces (over HTTP) is read with zlib alone, piece
// by piece, so a body that is no list is refused after its first bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "base/result.h"
#include "internal/lists/file_list.h"
#include "platform/page_buffer.h"

namespace tf::listcodec {

/// The bytes of a list file as read from its source: a string (an HTTP
/// body) or whole pages (a local file read straight into memory that is
/// cheap to fill and to give back).
class CompressedList {
 public:
  CompressedList() = default;
  CompressedList(std::string bytes, bool cut_short)
      : text_(std::move(bytes)), cut_short_(cut_short) {}
  CompressedList(platform::PageBuffer pages, size_t size, bool cut_short)
      : pages_(std::move(pages)), page_bytes_(size), cut_short_(cut_short) {}

  std::span<const uint8_t> bytes() const {
    if (pages_.data() != nullptr) return {pages_.data(), page_bytes_};
    return {reinterpret_cast<const uint8_t*>(text_.data()), text_.size()};
  }
  /// The source held more than bytes() (it was cut at a size limit).
  bool cut_short() const { return cut_short_; }
  /// Gives the memory back; bytes() is empty afterwards.
  void Clear() {
    std::string().swap(text_);
    pages_.Reset();
    page_bytes_ = 0;
  }

 private:
  std::string text_;
  platform::PageBuffer pages_;
  size_t page_bytes_ = 0;
  bool cut_short_ = false;
};

/// The most bytes read from a list file's source. A list stream is at most
/// a few type definitions and a value message below 1 GiB, which deflate
/// never makes much bigger.
inline constexpr size_t kMaxListFileBytes = (size_t{1} << 30) + (size_t{1} << 28);

/// Decodes the FileList in a list file's bytes. A long value message is
/// decompressed in one go where it can be. A message that would take the
/// stream past kMaxInflateRatio times the file's size is refused before
/// any of it is decompressed. Errors are zlib's ("zlib: ...")
/// or the decoder's ("list file: ...").
[[nodiscard]] Result<FileList> DecodeListFile(CompressedList input);

/// Hands out a list file's bytes in pieces as they arrive, an empty span
/// at the end, or the source's error. A piece stays valid until the next
/// call.
using CompressedPieces = std::function<Result<std::span<const uint8_t>>()>;

/// Decodes the FileList in a list file that arrives in pieces. Each piece
/// is checked as it comes (zlib header, deflate data, message heads), and
/// no more pieces are asked for once the list is complete. The stream is
/// refused as soon as it outgrows kMaxInflateRatio times the bytes that
/// arrived (plus 1 MiB, so that message heads are judged first).
[[nodiscard]] Result<FileList> DecodeListFile(const CompressedPieces& pieces);

/// The error for a list file larger than kMaxListFileBytes.
Error ListFileTooLarge();

/// The error for a list stream more than listfmt::kMaxInflateRatio times
/// the size of its list file.
Error ListStreamTooLarge();

}  // namespace tf::listcodec
