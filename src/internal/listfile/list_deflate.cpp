#include "internal/listfile/list_deflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>

#include "base/alongside.h"
#include "internal/listfile/list_format.h"
#include "platform/cpu_count.h"

namespace tf::listcodec {
namespace {

constexpr int kDefaultLevel = 6;

unsigned DefaultThreads() {
  return std::clamp(static_cast<unsigned>(platform::ProcessorCount()), 1u, 16u);
}

Error CompressionFailure() { return Error{ErrorCode::kOther, "zlib: compression failed", 0}; }

}  // namespace

// zlib's inflate, asked to stop at every block boundary (Z_BLOCK), tells
// after each block how many bits of the last byte it used are left over
// and whether that block was the final one: enough to find the final
// block's BFINAL bit and the spot where the stream ends.
bool EndWithSyncFlush(std::string* deflate) {
  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK) return false;
  auto* data = reinterpret_cast<Bytef*>(deflate->data());
  zs.next_in = data;
  zs.avail_in = static_cast<uInt>(deflate->size());
  size_t header_byte = 0;  // where the current block's BFINAL bit is
  unsigned header_mask = 1;
  bool ended = false;      // the final block has been read
  size_t end_used = 0;     // bytes it reaches into
  unsigned end_unused = 0;  // bits of the last of them left over
  unsigned char discard[32 * 1024];
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = discard;
    zs.avail_out = sizeof discard;
    rc = inflate(&zs, Z_BLOCK);
    if (rc != Z_OK || (zs.data_type & 128) == 0) continue;
    // Stopped right after a block.
    const unsigned unused = static_cast<unsigned>(zs.data_type & 7);
    const size_t used = static_cast<size_t>(zs.next_in - data);
    if ((zs.data_type & 64) != 0) {
      ended = true;
      end_used = used;
      end_unused = unused;
    } else if (unused != 0) {
      // The next block's header starts in the last byte used so far.
      header_byte = used - 1;
      header_mask = 0x100u >> unused;
    } else {
      header_byte = used;
      header_mask = 1;
    }
  }
  inflateEnd(&zs);
  if (rc != Z_STREAM_END || !ended || end_used != deflate->size() || header_byte >= end_used) {
    return false;
  }
  auto byte = [deflate](size_t i) -> unsigned char& {
    return reinterpret_cast<unsigned char&>((*deflate)[i]);
  };
  byte(header_byte) &= static_cast<unsigned char>(~header_mask);
  // The empty stored block: a 3-bit header of zeros, padding to the byte
  // boundary, LEN 0000 and NLEN FFFF. Its header goes into the left-over
  // bits of the last byte when there are at least three.
  if (end_unused != 0) byte(end_used - 1) &= static_cast<unsigned char>(0xFFu >> end_unused);
  if (end_unused < 3) deflate->push_back('\0');
  deflate->append("\x00\x00\xFF\xFF", 4);
  return true;
}

ParallelZlibWriter::ParallelZlibWriter(Sink sink, unsigned threads, size_t chunk_bytes)
    : sink_(std::move(sink)),
      threads_(threads == 0 ? DefaultThreads() : threads),
      chunk_bytes_(std::max<size_t>(chunk_bytes, 1)) {
  pending_.reserve(chunk_bytes_);
}

ParallelZlibWriter::~ParallelZlibWriter() {
  for (auto& future : in_flight_) future.wait();
  for (libdeflate_compressor* c : compressors_) libdeflate_free_compressor(c);
}

ParallelZlibWriter::Chunk ParallelZlibWriter::CompressChunk(std::string input) {
  Chunk chunk;
  chunk.input_size = input.size();
  // libdeflate's Adler-32 is vectorised, several times zlib's speed.
  chunk.adler = libdeflate_adler32(1, input.data(), input.size());
  libdeflate_compressor* compressor = nullptr;
  {
    std::lock_guard lock(compressors_mutex_);
    if (!compressors_.empty()) {
      compressor = compressors_.back();
      compressors_.pop_back();
    }
  }
  if (compressor == nullptr) compressor = libdeflate_alloc_compressor(kDefaultLevel);
  if (compressor == nullptr) {
    chunk.ok = false;
    return chunk;
  }
  size_t size = 0;
  // Room for the worst case, but only what is written gets touched.
  chunk.bytes.resize_and_overwrite(
      libdeflate_deflate_compress_bound(compressor, input.size()), [&](char* out, size_t room) {
        size = libdeflate_deflate_compress(compressor, input.data(), input.size(), out, room);
        return size;
      });
  {
    std::lock_guard lock(compressors_mutex_);
    compressors_.push_back(compressor);
  }
  chunk.ok = size > 0 && EndWithSyncFlush(&chunk.bytes);
  return chunk;
}

void ParallelZlibWriter::Submit() {
  std::string input = std::move(pending_);
  pending_ = std::string();
  pending_.reserve(chunk_bytes_);
  // Should no thread be available, the chunk is compressed on this thread
  // when its turn comes.
  in_flight_.push_back(RunAlongside(
      [this, input = std::move(input)]() mutable { return CompressChunk(std::move(input)); }));
}

Status ParallelZlibWriter::Emit(Chunk chunk) {
  if (!chunk.ok) return status_ = Fail(CompressionFailure());
  if (!head_written_) {
    held_.push_back(std::move(chunk));
    return status_;
  }
  return status_ = sink_(chunk.bytes);
}

Status ParallelZlibWriter::TakeOldest() {
  Chunk chunk = in_flight_.front().get();
  in_flight_.pop_front();
  if (!status_) return status_;
  body_adler_ = static_cast<uint32_t>(
      adler32_combine(body_adler_, chunk.adler, static_cast<z_off_t>(chunk.input_size)));
  body_size_ += chunk.input_size;
  return Emit(std::move(chunk));
}

Status ParallelZlibWriter::Write(std::string_view data) {
  while (!data.empty()) {
    if (!status_) return status_;
    const size_t take = std::min(data.size(), chunk_bytes_ - pending_.size());
    pending_.append(data.substr(0, take));
    data.remove_prefix(take);
    if (pending_.size() == chunk_bytes_) {
      Submit();
      if (in_flight_.size() >= threads_) TF_TRY(TakeOldest());
    }
  }
  return status_;
}

Status ParallelZlibWriter::SetHead(std::string_view head) {
  if (!status_ || head_written_) return status_;
  head_written_ = true;
  status_ = sink_(std::string_view(reinterpret_cast<const char*>(listfmt::kZlibHeader), 2));
  if (!status_) return status_;
  if (!head.empty()) {
    Chunk chunk = CompressChunk(std::string(head));
    head_adler_ = chunk.adler;
    head_size_ = head.size();
    TF_TRY(Emit(std::move(chunk)));
  }
  std::vector<Chunk> held = std::move(held_);
  held_.clear();
  for (Chunk& chunk : held) TF_TRY(Emit(std::move(chunk)));
  return status_;
}

Status ParallelZlibWriter::Finish() {
  if (!pending_.empty()) Submit();
  while (!in_flight_.empty() && status_) TF_TRY(TakeOldest());
  TF_TRY(SetHead({}));
  // A stream without any bytes still gets its sync flush.
  if (body_size_ == 0 && head_size_ == 0) TF_TRY(Emit(CompressChunk({})));
  const uint32_t adler = static_cast<uint32_t>(
      adler32_combine(head_adler_, body_adler_, static_cast<z_off_t>(body_size_)));
  std::string tail(reinterpret_cast<const char*>(listfmt::kFinalEmptyStoredBlock),
                   sizeof(listfmt::kFinalEmptyStoredBlock));
  for (int shift = 24; shift >= 0; shift -= 8) tail.push_back(static_cast<char>(adler >> shift));
  return status_ = sink_(tail);
}

}  // namespace tf::listcodec
