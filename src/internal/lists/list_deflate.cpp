#include "internal/lists/list_deflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <thread>

#include "internal/lists/list_format.h"

namespace tf::listcodec {
namespace {

constexpr size_t kDictionaryBytes = 32 * 1024;

unsigned DefaultThreads() {
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp(cores, 1u, 16u);
}

Error ZlibFailure() { return Error{ErrorCode::kOther, "zlib: compression failed", 0}; }

}  // namespace

ParallelZlibWriter::ParallelZlibWriter(Sink sink, unsigned threads, size_t chunk_bytes)
    : sink_(std::move(sink)),
      threads_(threads == 0 ? DefaultThreads() : threads),
      chunk_bytes_(std::max(chunk_bytes, kDictionaryBytes)) {
  pending_.reserve(chunk_bytes_);
}

ParallelZlibWriter::~ParallelZlibWriter() {
  for (auto& future : in_flight_) future.wait();
}

ParallelZlibWriter::Chunk ParallelZlibWriter::CompressChunk(std::string dictionary,
                                                            std::string input) {
  Chunk chunk;
  chunk.input_size = input.size();
  // libdeflate's Adler-32 is vectorised, several times zlib's speed.
  chunk.adler = libdeflate_adler32(1, input.data(), input.size());
  z_stream zs{};
  // Raw deflate (no header of its own) at the default level: the chunks
  // are pieces of one stream whose header and trailer the writer adds.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    chunk.ok = false;
    return chunk;
  }
  if (!dictionary.empty()) {
    deflateSetDictionary(&zs, reinterpret_cast<const Bytef*>(dictionary.data()),
                         static_cast<uInt>(dictionary.size()));
  }
  // deflateBound covers the data; the sync flush adds at most a few bytes.
  chunk.bytes.resize(deflateBound(&zs, static_cast<uLong>(input.size())) + 16);
  zs.next_in = reinterpret_cast<Bytef*>(input.data());
  zs.avail_in = static_cast<uInt>(input.size());
  size_t out = 0;
  for (;;) {
    zs.next_out = reinterpret_cast<Bytef*>(chunk.bytes.data() + out);
    zs.avail_out = static_cast<uInt>(std::min<size_t>(chunk.bytes.size() - out, UINT_MAX));
    const int rc = deflate(&zs, Z_SYNC_FLUSH);
    out = chunk.bytes.size() - zs.avail_out;
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      chunk.ok = false;
      break;
    }
    // Done once deflate had room to spare: all input taken, flush written.
    if (zs.avail_out != 0) break;
    chunk.bytes.resize(chunk.bytes.size() * 2);
  }
  deflateEnd(&zs);
  chunk.bytes.resize(out);
  return chunk;
}

void ParallelZlibWriter::Submit() {
  std::string input = std::move(pending_);
  std::string dictionary = std::move(dictionary_);
  dictionary_.assign(input, input.size() - std::min(input.size(), kDictionaryBytes));
  pending_ = std::string();
  pending_.reserve(chunk_bytes_);
  // async|deferred: should no thread be available, the chunk is
  // compressed on this thread when its turn comes.
  in_flight_.push_back(std::async(std::launch::async | std::launch::deferred, &CompressChunk,
                                  std::move(dictionary), std::move(input)));
}

Status ParallelZlibWriter::Emit(Chunk chunk) {
  if (!chunk.ok) return status_ = Fail(ZlibFailure());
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
    // The first body chunk was compressed without the head as dictionary;
    // it simply never refers back into it.
    Chunk chunk = CompressChunk(std::string(), std::string(head));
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
  if (body_size_ == 0 && head_size_ == 0) TF_TRY(Emit(CompressChunk({}, {})));
  const uint32_t adler = static_cast<uint32_t>(
      adler32_combine(head_adler_, body_adler_, static_cast<z_off_t>(body_size_)));
  std::string tail(reinterpret_cast<const char*>(listfmt::kFinalEmptyStoredBlock),
                   sizeof(listfmt::kFinalEmptyStoredBlock));
  for (int shift = 24; shift >= 0; shift -= 8) tail.push_back(static_cast<char>(adler >> shift));
  return status_ = sink_(tail);
}

}  // namespace tf::listcodec
