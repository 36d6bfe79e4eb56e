#include "internal/download/download_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "base/ascii.h"
#include "internal/download/http_status.h"
#include "internal/download/response_filename.h"
#include "internal/http/curl_setup.h"

namespace tf {
namespace {

// Bodies travel to the file stage in chunks of this size; the pool bounds
// the bytes in flight between the threads.
constexpr size_t kChunkSize = 256 * 1024;
constexpr size_t kChunkCount = 64;
// A transfer with this many chunks still at the file stage is paused until
// they drain, so the bytes in flight spread over the running transfers and
// their digests can be computed side by side.
constexpr int kChunksPerTransfer = 4;
// libcurl's receive buffer per transfer: larger reads mean fewer calls per
// byte on fast links.
constexpr long kReceiveBuffer = 256 * 1024;

Error CurlFailure(CURLcode code, const char* error_buffer) {
  if (code == CURLE_TOO_MANY_REDIRECTS) return Error{ErrorCode::kNetwork, "stopped after 10 redirects"};
  std::string text = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
  return Error{ErrorCode::kNetwork, std::move(text)};
}

}  // namespace

// One running transfer's libcurl handle and receive state; reused.
struct DownloadClient::Slot {
  DownloadClient* client = nullptr;
  CURL* easy = nullptr;
  TransferState* transfer = nullptr;
  Chunk* chunk = nullptr;       // being filled
  bool phase_done = false;      // the request phase is over
  bool discard = false;         // the body of a failed status is dropped
  bool hold_back = false;       // too many chunks out: pause once libcurl returns
  bool paused = false;          // held back until its chunks drain
  std::optional<std::string> disposition;
  char error_buffer[CURL_ERROR_SIZE] = {};
};

DownloadClient::DownloadClient(const std::vector<DownloadJob>& jobs, int32_t workers)
    : transfers_(std::make_unique<TransferState[]>(jobs.size())),
      count_(jobs.size()),
      pool_(kChunkCount, kChunkSize) {
  std::unordered_map<std::string_view, size_t> last_for_destination;
  for (size_t i = 0; i < count_; ++i) {
    TransferState& t = transfers_[i];
    t.job = &jobs[i];
    t.index = i;
    auto [it, inserted] = last_for_destination.try_emplace(jobs[i].destination, i);
    if (!inserted) {
      t.predecessor = it->second;
      transfers_[it->second].has_successor = true;
      it->second = i;
    }
  }
  if (count_ == 0) return;
  limit_ = workers < 1 ? count_ : std::min(count_, static_cast<size_t>(workers));

  http::EnsureCurlInitialized();
  CURLM* multi = curl_multi_init();
  multi_ = multi;
  // One connection per transfer slot, kept for reuse by the next request.
  curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(limit_));
  curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, static_cast<long>(limit_));
  file_stage_ = std::make_unique<FileStage>(
      pool_, kChunksPerTransfer, [this](TransferState& t) { OnEnded(t); },
      [this](TransferState&) { curl_multi_wakeup(static_cast<CURLM*>(multi_)); });
  thread_ = std::thread([this] { TransferLoop(); });
}

DownloadClient::~DownloadClient() {
  if (thread_.joinable()) thread_.join();
  file_stage_.reset();
  for (auto& slot : slots_) curl_easy_cleanup(slot->easy);
  if (multi_ != nullptr) curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

std::optional<size_t> DownloadClient::NextStarted() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return handed_out_ < started_order_.size() || handed_out_ == count_; });
  if (handed_out_ == count_) return std::nullopt;
  return started_order_[handed_out_++];
}

const TransferResult& DownloadClient::WaitEnded(size_t index) {
  TransferState& t = transfers_[index];
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&t] { return t.ended.load(std::memory_order_acquire); });
  return t.result;
}

void DownloadClient::TransferLoop() {
  CURLM* multi = static_cast<CURLM*>(multi_);
  size_t next = 0;
  size_t active = 0;
  size_t finished = 0;
  auto may_start_next = [&] {
    if (next == count_ || active == limit_) return false;
    const TransferState& t = transfers_[next];
    return t.predecessor == TransferState::kNone ||
           transfers_[t.predecessor].ended.load(std::memory_order_acquire);
  };
  while (finished < count_) {
    while (may_start_next()) {
      TransferState& t = transfers_[next++];
      if (t.job->refusal) {
        FailWithoutRequest(t, *t.job->refusal);
        ++finished;
      } else if (!t.job->has_scheme) {
        FailWithoutRequest(t, Error{ErrorCode::kNetwork, "unsupported protocol scheme \"\""});
        ++finished;
      } else if (Start(t)) {
        ++active;
      } else {
        ++finished;
      }
    }
    ResumeDrained();
    int running = 0;
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      Slot* slot = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &slot);
      Done(*slot, message->data.result);
      --active;
      ++finished;
    }
    HoldBackBusy();
    if (finished < count_ && !may_start_next()) {
      // Sleeps until a socket is ready, or a transfer that holds back a
      // later request for its destination has ended (OnEnded wakes us).
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
  }
}

bool DownloadClient::Start(TransferState& t) {
  Slot* slot = nullptr;
  if (!free_slots_.empty()) {
    slot = free_slots_.back();
    free_slots_.pop_back();
    if (slot->easy != nullptr) {
      curl_easy_reset(slot->easy);
    } else {
      slot->easy = curl_easy_init();
    }
  } else {
    slots_.push_back(std::make_unique<Slot>());
    slot = slots_.back().get();
    slot->client = this;
    slot->easy = curl_easy_init();
  }
  slot->transfer = &t;
  slot->chunk = nullptr;
  slot->phase_done = false;
  slot->discard = false;
  slot->hold_back = false;
  slot->paused = false;
  slot->disposition.reset();
  slot->error_buffer[0] = '\0';

  CURL* easy = slot->easy;
  const char* url = t.job->wire_url.c_str();
  http::ApplyTransferDefaults(easy, url);
  curl_easy_setopt(easy, CURLOPT_URL, url);
  curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
  // One connection per transfer: holding back one body (HoldBackBusy) then
  // never stalls others multiplexed on the same connection.
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBuffer);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &DownloadClient::OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, slot);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &DownloadClient::OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, slot);
  curl_easy_setopt(easy, CURLOPT_PRIVATE, slot);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, slot->error_buffer);
  t.started = std::chrono::steady_clock::now();
  if (easy == nullptr || curl_multi_add_handle(static_cast<CURLM*>(multi_), easy) != CURLM_OK) {
    // Out of resources: this transfer fails, the batch goes on.
    slot->transfer = nullptr;
    free_slots_.push_back(slot);
    FailWithoutRequest(t, Error{ErrorCode::kNetwork, "cannot start the transfer"});
    return false;
  }
  return true;
}

void DownloadClient::FailWithoutRequest(TransferState& t, Error error) {
  t.started = std::chrono::steady_clock::now();
  t.transfer_error = std::move(error);
  ReportStarted(t);
  file_stage_->Post({FileStage::TaskKind::kFinish, &t});
}

void DownloadClient::ReportStarted(TransferState& t) {
  {
    std::lock_guard lock(mutex_);
    started_order_.push_back(t.index);
  }
  changed_.notify_all();
}

void DownloadClient::BeginBody(Slot& slot) {
  TransferState& t = *slot.transfer;
  slot.phase_done = true;
  long code = 0;
  curl_easy_getinfo(slot.easy, CURLINFO_RESPONSE_CODE, &code);
  if (code < 200 || code > 299) {
    // The destination is left alone; the body (an error page) is read
    // and dropped so the connection stays usable.
    slot.discard = true;
    t.transfer_error = Error{ErrorCode::kNetwork, StatusFailureText(code)};
  } else {
    t.disposition_name = slot.disposition;
    file_stage_->Post({FileStage::TaskKind::kOpen, &t});
  }
  ReportStarted(t);
}

size_t DownloadClient::OnHeader(char* data, size_t size, size_t count, void* user) {
  Slot& slot = *static_cast<Slot*>(user);
  const size_t n = size * count;
  const std::string_view line(data, n);
  constexpr std::string_view kDisposition = "content-disposition:";
  if (line.starts_with("HTTP/")) {
    slot.disposition.reset();  // a new response (after a redirect)
  } else if (ascii::StartsWithIgnoreCase(line, kDisposition)) {
    // The value without its padding and the line's CR LF.
    const std::string_view value = ascii::TrimEnd(ascii::TrimStart(line.substr(kDisposition.size())), " \t\r\n");
    slot.disposition = FileNameFromContentDisposition(value);
  }
  return n;
}

size_t DownloadClient::OnBody(char* data, size_t size, size_t count, void* user) {
  Slot& slot = *static_cast<Slot*>(user);
  const size_t n = size * count;
  if (!slot.phase_done) slot.client->BeginBody(slot);
  if (slot.discard) return n;
  TransferState& t = *slot.transfer;
  // A body the file stage can't store is not worth receiving.
  if (t.file_failed.load(std::memory_order_relaxed)) return 0;
  // Nor one already longer than listed: it can only fail, and a body that
  // never ends would fill the disk.
  if (t.job->expected && t.bytes_received + static_cast<int64_t>(n) > t.job->expected->Size) {
    t.transfer_error = Error{ErrorCode::kCorrupt,
                             "content does not match the list: more than " +
                                 std::to_string(t.job->expected->Size) + " bytes"};
    return 0;
  }
  // Every byte handed over is taken, never paused back into libcurl: a
  // paused transfer makes libcurl keep the rest of a decoded read itself,
  // and one read of a gzip body can decode to hundreds of MiB, past what
  // libcurl agrees to keep. Our own bound is the chunk pool (Receive
  // waits for a free chunk); a transfer with too many chunks out is held
  // back between reads instead (HoldBackBusy).
  slot.client->Receive(slot, data, n);
  if (!slot.hold_back && t.chunks_out.load() >= kChunksPerTransfer) {
    slot.hold_back = true;
    t.paused.store(true);
    // The file stage may be holding those chunks back for wider hashing.
    slot.client->file_stage_->Post({FileStage::TaskKind::kHeldBack, &t});
  }
  return n;
}

void DownloadClient::Receive(Slot& slot, const char* data, size_t size) {
  TransferState& t = *slot.transfer;
  t.bytes_received += static_cast<int64_t>(size);
  while (size > 0) {
    if (slot.chunk == nullptr) slot.chunk = TakeChunk();
    Chunk& chunk = *slot.chunk;
    const size_t take = std::min(size, pool_.capacity() - chunk.size);
    std::memcpy(chunk.bytes.get() + chunk.size, data, take);
    chunk.size += take;
    data += take;
    size -= take;
    if (chunk.size == pool_.capacity()) PostChunk(slot);
  }
}

Chunk* DownloadClient::TakeChunk() {
  if (Chunk* chunk = pool_.TryTake()) return chunk;
  // Every chunk is out. Pass on the partly filled ones that running
  // transfers hold, so the file stage can drain and return them.
  for (auto& slot : slots_) {
    if (slot->transfer != nullptr && slot->chunk != nullptr) PostChunk(*slot);
  }
  return pool_.Take();
}

void DownloadClient::PostChunk(Slot& slot) {
  slot.transfer->chunks_out.fetch_add(1, std::memory_order_acq_rel);
  file_stage_->Post({FileStage::TaskKind::kData, slot.transfer, slot.chunk});
  slot.chunk = nullptr;
}

void DownloadClient::HoldBackBusy() {
  for (auto& slot : slots_) {
    if (slot->transfer == nullptr || !slot->hold_back || slot->paused) continue;
    // `paused` was set first: either the chunks are still out here, or
    // the file stage saw the flag when it gave them back and woke us.
    if (slot->transfer->chunks_out.load() >= kChunksPerTransfer) {
      slot->paused = true;
      // Outside a write callback the pause only stops reading the socket;
      // libcurl keeps no body bytes for us.
      curl_easy_pause(slot->easy, CURLPAUSE_RECV);
    } else {
      slot->hold_back = false;
      slot->transfer->paused.store(false);
    }
  }
}

void DownloadClient::ResumeDrained() {
  for (auto& slot : slots_) {
    if (slot->transfer == nullptr || !slot->paused) continue;
    TransferState& t = *slot->transfer;
    if (t.chunks_out.load() >= kChunksPerTransfer) continue;
    slot->paused = false;
    slot->hold_back = false;
    t.paused.store(false);
    curl_easy_pause(slot->easy, CURLPAUSE_CONT);
  }
}

void DownloadClient::Done(Slot& slot, int result) {
  TransferState& t = *slot.transfer;
  const auto code = static_cast<CURLcode>(result);
  if (!slot.phase_done) {
    if (code == CURLE_OK) {
      BeginBody(slot);  // an empty body
    } else {
      slot.phase_done = true;
      ReportStarted(t);
    }
  }
  if (slot.chunk != nullptr) PostChunk(slot);
  if (!t.transfer_error && code != CURLE_OK) t.transfer_error = CurlFailure(code, slot.error_buffer);
  curl_off_t length = -1;
  if (curl_easy_getinfo(slot.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK) {
    t.content_length = length;
  }
  curl_multi_remove_handle(static_cast<CURLM*>(multi_), slot.easy);
  slot.transfer = nullptr;
  free_slots_.push_back(&slot);
  file_stage_->Post({FileStage::TaskKind::kFinish, &t});
}

void DownloadClient::OnEnded(TransferState& t) {
  {
    std::lock_guard lock(mutex_);
    t.ended.store(true, std::memory_order_release);
  }
  changed_.notify_all();
  if (t.has_successor) curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

}  // namespace tf
