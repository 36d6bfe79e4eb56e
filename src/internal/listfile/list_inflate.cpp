#include "internal/listfile/list_inflate.h"
#include "internal/listfile/list_inflate_testing.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <span>

#include "internal/listfile/list_codec.h"
#include "internal/listfile/list_coding.h"
#include "internal/listfile/list_types.h"
#include "platform/page_buffer.h"

namespace tf::listcodec {
namespace {

constexpr size_t kWindowBytes = 64 * 1024;

// What a stream in pieces may decompress to beyond kMaxInflateRatio times
// the bytes that arrived.
constexpr uint64_t kPiecesSlackBytes = 1 << 20;

// Decompressed bytes backed ahead of the one-go decompression per input
// byte. A list's digests and keys leave deflate at about half their size;
// a lying message length gets no more than this.
constexpr size_t kBackedPerInputByte = 8;

Error ZlibError(std::string_view what) {
  return Error{ErrorCode::kCorrupt, "zlib: " + std::string(what), 0};
}

// Not the file's fault: a file that can't be read for want of memory is
// no damaged file.
Error ZlibOutOfMemory() { return Error{ErrorCode::kOther, "zlib: out of memory", 0}; }

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// Hands out the messages of the list stream inside a zlib stream.
class InflatingMessageReader final : public MessageReader {
 public:
  InflatingMessageReader(CompressedList input, const InflateOptions& options)
      : input_(std::move(input)),
        input_size_(input_.bytes().size()),
        cut_short_(input_.cut_short()),
        options_(options) {
    zs_.next_in = const_cast<Bytef*>(input_.bytes().data());
    zs_.avail_in = static_cast<uInt>(std::min<size_t>(input_.bytes().size(), UINT_MAX));
    zlib_ready_ = inflateInit(&zs_) == Z_OK;
  }

  explicit InflatingMessageReader(const CompressedPieces& pieces)
      : cut_short_(false), options_{.allow_whole_stream = false}, pieces_(&pieces), input_ended_(false) {
    zlib_ready_ = inflateInit(&zs_) == Z_OK;
  }

  ~InflatingMessageReader() override {
    if (zlib_ready_) inflateEnd(&zs_);
  }

  Result<std::optional<std::span<const uint8_t>>> Next(const HeadCheck& check) override {
    body_.Reset();
    // The one-go decompression ended the stream with the last message.
    if (whole_) return std::nullopt;
    TF_TRY_ASSIGN(const std::optional<uint8_t> first, ReadByte());
    if (!first) return std::nullopt;
    // The length is read a byte at a time (it may straddle the window)
    // and then decoded as any unsigned integer of the stream.
    uint8_t encoded[1 + listfmt::kMaxIntegerBytes];
    encoded[0] = *first;
    const int following = UintBytesAfter(encoded[0]);
    if (following > listfmt::kMaxIntegerBytes) return Fail(GetError(GetStatus::kIntegerTooLong));
    for (int i = 1; i <= following; ++i) {
      TF_TRY_ASSIGN(const std::optional<uint8_t> next, ReadByte());
      if (!next) return Fail(UnexpectedEnd());
      encoded[i] = *next;
    }
    ByteReader encoded_reader(encoded, static_cast<size_t>(following) + 1);
    uint64_t length = 0;
    if (const GetStatus got = GetUint(encoded_reader, &length); got != GetStatus::kOk) {
      return Fail(GetError(got));
    }
    TF_TRY(CheckMessageLength(length));
    // A whole file's size is known: a message that can't fit in the
    // stream it may make is refused before memory is spent on it.
    if (pieces_ == nullptr && handed_out_ + length > MaxStreamBytes(input_size_)) {
      return Fail(ListStreamTooLarge());
    }
    const size_t size = static_cast<size_t>(length);
    uint8_t head[kHeadBytes];
    const size_t head_size = std::min(size, kHeadBytes);
    TF_TRY(ReadExact(head, head_size));
    TF_TRY(check(std::span<const uint8_t>(head, head_size), length));
    if (!tried_whole_ && options_.allow_whole_stream && size >= options_.whole_stream_min &&
        !cut_short_) {
      tried_whole_ = true;
      if (DecompressRestInOneGo(head_size, size - head_size)) {
        return std::span<const uint8_t>(body_.data() + body_.size() - size, size);
      }
    }
    TF_TRY_ASSIGN(body_, platform::PageBuffer::Reserve(size));
    std::memcpy(body_.data(), head, head_size);
    TF_TRY(ReadExact(body_.data() + head_size, size - head_size));
    return std::span<const uint8_t>(body_.data(), size);
  }

  void Consumed(const uint8_t* from, const uint8_t* to) override { body_.Release(from, to); }

  bool used_whole_stream() const { return whole_; }

 private:
  Error EndOfCompressedData() const {
    if (cut_short_) return ListFileTooLarge();
    return ZlibError("unexpected end of compressed data");
  }

  // Gives zlib the next piece once it has used up the last one.
  Status TakePiece() {
    if (zs_.avail_in > 0 || input_ended_) return {};
    TF_TRY_ASSIGN(const auto piece, (*pieces_)());
    if (piece.empty()) {
      input_ended_ = true;
      return {};
    }
    zs_.next_in = const_cast<Bytef*>(piece.data());
    zs_.avail_in = static_cast<uInt>(std::min<size_t>(piece.size(), UINT_MAX));
    return {};
  }

  // One inflate step into [dst, dst+capacity); *produced may be 0 when the
  // step only consumed header or block bits.
  Status InflateSome(uint8_t* dst, size_t capacity, size_t* produced) {
    *produced = 0;
    if (pending_error_) return Fail(*pending_error_);
    if (!zlib_ready_) return Fail(ZlibOutOfMemory());
    if (stream_end_) return {};
    TF_TRY(TakePiece());
    zs_.next_out = dst;
    zs_.avail_out = static_cast<uInt>(std::min<size_t>(capacity, UINT_MAX));
    const uInt before = zs_.avail_out;
    const uInt before_in = zs_.avail_in;
    const int rc = inflate(&zs_, Z_NO_FLUSH);
    *produced = before - zs_.avail_out;
    inflated_from_ += before_in - zs_.avail_in;
    inflated_ += *produced;
    // Pieces come without the file's size: what has arrived bounds what
    // it may decompress to so far, with room for the window read ahead so
    // that a message head is judged first.
    if (pieces_ != nullptr && inflated_ > MaxStreamBytes(inflated_from_) + kPiecesSlackBytes) {
      pending_error_ = ListStreamTooLarge();
      return Fail(*pending_error_);
    }
    switch (rc) {
      case Z_STREAM_END:
        stream_end_ = true;
        return {};
      case Z_OK:
      case Z_BUF_ERROR:
        if (*produced == 0 && zs_.avail_in == 0 && input_ended_) return Fail(EndOfCompressedData());
        return {};
      case Z_NEED_DICT:
        pending_error_ = ZlibError("stream needs a preset dictionary");
        break;
      case Z_MEM_ERROR:
        pending_error_ = ZlibOutOfMemory();
        break;
      default:
        pending_error_ = ZlibError(zs_.msg != nullptr ? zs_.msg : "corrupt deflate data");
        break;
    }
    // The bytes before the damage are good, and may be all the list needs
    // (zlib checks the Adler-32 as soon as it reaches it, but nothing
    // after the value message counts): report the error only when more
    // bytes are wanted.
    if (*produced > 0) return {};
    return Fail(*pending_error_);
  }

  // Refills the window; false once the stream has ended.
  Result<bool> Refill() {
    if (window_ == nullptr) window_ = std::make_unique<uint8_t[]>(kWindowBytes);
    win_pos_ = win_end_ = 0;
    while (win_end_ == 0 && !stream_end_) {
      TF_TRY(InflateSome(window_.get(), kWindowBytes, &win_end_));
    }
    return win_end_ > 0;
  }

  // The next decompressed byte, or nullopt at the end of the stream.
  Result<std::optional<uint8_t>> ReadByte() {
    if (win_pos_ == win_end_) {
      TF_TRY_ASSIGN(const bool more, Refill());
      if (!more) return std::optional<uint8_t>();
    }
    ++handed_out_;
    return std::optional<uint8_t>(window_[win_pos_++]);
  }

  Status ReadExact(uint8_t* dst, size_t n) {
    const size_t buffered = std::min(n, win_end_ - win_pos_);
    if (buffered > 0) std::memcpy(dst, window_.get() + win_pos_, buffered);
    win_pos_ += buffered;
    dst += buffered;
    n -= buffered;
    handed_out_ += buffered;
    while (n > 0) {
      if (stream_end_) return Fail(UnexpectedEnd());
      size_t produced = 0;
      TF_TRY(InflateSome(dst, n, &produced));
      dst += produced;
      n -= produced;
      handed_out_ += produced;
    }
    return {};
  }

  // Decompresses the whole file with libdeflate into a buffer that ends
  // with the current message, of which `head` body bytes were handed out
  // and `rest` are still to come. False (with nothing changed) unless the
  // stream ends exactly there.
  bool DecompressRestInOneGo(size_t head, size_t rest) {
    const size_t start = static_cast<size_t>(handed_out_);
    auto buffer = platform::PageBuffer::Reserve(start + rest);
    if (!buffer) return false;
    std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(
        libdeflate_alloc_decompressor());
    if (decompressor == nullptr) return false;
    size_t in_used = 0;
    size_t out_size = 0;
    libdeflate_result result;
    {
      // The length is only the stream's word: what is backed ahead is
      // bounded by the input's size.
      const auto backing = buffer->PopulateBeside(input_.bytes().size() * kBackedPerInputByte);
      result = libdeflate_zlib_decompress_ex(decompressor.get(), input_.bytes().data(),
                                             input_.bytes().size(), buffer->data(), buffer->size(),
                                             &in_used, &out_size);
    }
    if (result != LIBDEFLATE_SUCCESS || out_size != buffer->size()) return false;
    body_ = std::move(*buffer);
    // What zlib handed out before this message is not needed again, nor
    // is the input.
    body_.Release(body_.data(), body_.data() + start - head);
    input_.Clear();
    inflateEnd(&zs_);
    zlib_ready_ = false;
    whole_ = true;
    return true;
  }

  static uint64_t MaxStreamBytes(uint64_t file_bytes) {
    return file_bytes * listfmt::kMaxInflateRatio;
  }

  CompressedList input_;
  const uint64_t input_size_ = 0;  // of a whole input
  const bool cut_short_;
  const InflateOptions options_;
  const CompressedPieces* pieces_ = nullptr;  // when the input arrives in pieces
  bool input_ended_ = true;                   // no more input than zs_ holds
  z_stream zs_{};
  bool zlib_ready_ = false;
  bool stream_end_ = false;
  std::optional<Error> pending_error_;  // met after the bytes produced last
  std::unique_ptr<uint8_t[]> window_;
  size_t win_pos_ = 0;
  size_t win_end_ = 0;
  uint64_t handed_out_ = 0;  // decompressed bytes given to the decoder so far
  uint64_t inflated_ = 0;       // bytes zlib produced
  uint64_t inflated_from_ = 0;  // compressed bytes it took for them
  platform::PageBuffer body_;  // the current message body
  bool tried_whole_ = false;
  bool whole_ = false;
};

}  // namespace

Result<FileList> DecodeListFile(CompressedList input, const InflateOptions& options,
                                InflateStats* stats) {
  InflatingMessageReader reader(std::move(input), options);
  Result<FileList> list = DecodeListStream(reader);
  if (stats != nullptr) stats->used_whole_stream = reader.used_whole_stream();
  return list;
}

Result<FileList> DecodeListFile(CompressedList input) {
  return DecodeListFile(std::move(input), InflateOptions{});
}

Result<FileList> DecodeListFile(const CompressedPieces& pieces) {
  InflatingMessageReader reader(pieces);
  return DecodeListStream(reader);
}

Error ListStreamTooLarge() {
  return Error{ErrorCode::kCorrupt,
               "list file: decompresses to more than " + std::to_string(listfmt::kMaxInflateRatio) +
                   " times its size",
               0};
}

Error ListFileTooLarge() {
  return Error{ErrorCode::kCorrupt,
               "list file: larger than the limit of " + std::to_string(kMaxListFileBytes) + " bytes",
               0};
}

}  // namespace tf::listcodec
