#include "internal/download/download_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string_view>
#include <unordered_map>

#include "base/ascii.h"
#include "internal/download/http_status.h"
#include "internal/download/response_filename.h"
#include "internal/download/resume_point.h"
#include "internal/http/curl_setup.h"
#include "internal/http/response_headers.h"
#include "internal/http/retry_rules.h"
#include "internal/http/stall_watch.h"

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
// The longest the transfer thread sleeps between looks at stalls and
// retries that are due.
constexpr std::chrono::milliseconds kLookInterval{250};

Error CurlFailure(CURLcode code, const char* error_buffer) {
  if (code == CURLE_TOO_MANY_REDIRECTS) return Error{ErrorCode::kNetwork, "stopped after 10 redirects"};
  std::string text = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
  return Error{ErrorCode::kNetwork, std::move(text)};
}

}  // namespace

// One running attempt's libcurl handle and receive state; reused.
struct DownloadClient::Slot {
  DownloadClient* client = nullptr;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;  // the request's own headers (a resume)
  TransferState* transfer = nullptr;
  Chunk* chunk = nullptr;       // being filled
  bool phase_done = false;      // the request phase is over
  bool discard = false;         // the body of a failed status is dropped
  bool hold_back = false;       // too many chunks out: pause once libcurl returns
  bool paused = false;          // held back until its chunks drain
  int64_t range_from = -1;      // asked for the body from this byte on; -1: all of it
  bool resumed = false;         // the answer is the rest of the body
  bool stalled = false;         // ended by us: no data for the stall time
  http::StallWatch stall;
  // This attempt's failure as we saw it (status, body), and whether a
  // later attempt may fare better.
  std::optional<Error> error;
  bool transient = false;
  std::optional<std::string> retry_after;
  std::optional<std::string> disposition;
  char error_buffer[CURL_ERROR_SIZE] = {};

  void ClearHeaders() {
    curl_slist_free_all(headers);
    headers = nullptr;
  }
};

DownloadClient::DownloadClient(const std::vector<DownloadJob>& jobs, int32_t workers,
                               http::RetryPolicy retry, RetryObserver on_retry)
    : transfers_(std::make_unique<TransferState[]>(jobs.size())),
      count_(jobs.size()),
      retry_(retry),
      on_retry_(std::move(on_retry)),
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
  for (auto& slot : slots_) {
    curl_easy_cleanup(slot->easy);
    slot->ClearHeaders();
  }
  if (multi_ != nullptr) curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

std::optional<size_t> DownloadClient::NextStarted() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] {
      return !retry_notices_.empty() || handed_out_ < started_order_.size() ||
             handed_out_ == count_;
    });
    if (!retry_notices_.empty()) {
      DeliverRetryNotices(lock);
      continue;
    }
    if (handed_out_ == count_) return std::nullopt;
    return started_order_[handed_out_++];
  }
}

const TransferResult& DownloadClient::WaitEnded(size_t index) {
  TransferState& t = transfers_[index];
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] {
      return !retry_notices_.empty() || t.ended.load(std::memory_order_acquire);
    });
    if (retry_notices_.empty()) return t.result;
    DeliverRetryNotices(lock);
  }
}

// Retries are told as they are decided, also while the caller waits for
// another transfer; the observer runs without the lock.
void DownloadClient::DeliverRetryNotices(std::unique_lock<std::mutex>& lock) {
  std::vector<RetryNotice> notices;
  notices.swap(retry_notices_);
  lock.unlock();
  if (on_retry_) {
    for (const RetryNotice& notice : notices) on_retry_(notice);
  }
  lock.lock();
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
    // A retry that is due goes before requests not yet tried: it has
    // waited already.
    while (active < limit_) {
      TransferState* due = TakeDueRetry(std::chrono::steady_clock::now());
      if (due == nullptr) break;
      if (Start(*due)) {
        ++active;
      } else {
        ++finished;
      }
    }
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
      --active;
      if (Done(*slot, message->data.result)) ++finished;
    }
    for (Slot* slot : StalledSlots()) {
      slot->stalled = true;
      --active;
      if (Done(*slot, CURLE_OPERATION_TIMEDOUT)) ++finished;
    }
    HoldBackBusy();
    if (finished < count_ && !may_start_next()) {
      // Sleeps until a socket is ready, a transfer that holds back a later
      // request for its destination has ended (OnEnded wakes us), or it is
      // time to look at stalls and retries again.
      const auto now = std::chrono::steady_clock::now();
      const auto timeout = std::min(kLookInterval, UntilNextRetry(now));
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(timeout.count()), nullptr);
    }
  }
}

std::vector<DownloadClient::Slot*> DownloadClient::StalledSlots() {
  std::vector<Slot*> stalled;
  const auto now = http::StallWatch::Clock::now();
  for (auto& slot : slots_) {
    if (slot->transfer == nullptr) continue;
    // Held back by us, not silent.
    if (slot->paused) slot->stall.Data();
    if (slot->stall.Stalled(now)) stalled.push_back(slot.get());
  }
  return stalled;
}

TransferState* DownloadClient::TakeDueRetry(std::chrono::steady_clock::time_point now) {
  auto due = std::ranges::min_element(waiting_, {}, &TransferState::retry_at);
  if (due == waiting_.end() || (*due)->retry_at > now) return nullptr;
  TransferState* t = *due;
  waiting_.erase(due);
  return t;
}

std::chrono::milliseconds DownloadClient::UntilNextRetry(
    std::chrono::steady_clock::time_point now) const {
  auto next = std::ranges::min_element(waiting_, {}, &TransferState::retry_at);
  if (next == waiting_.end()) return kLookInterval;
  if ((*next)->retry_at <= now) return std::chrono::milliseconds(0);
  // Rounded up, so the wake-up is not just before the time.
  return std::chrono::ceil<std::chrono::milliseconds>((*next)->retry_at - now);
}

void DownloadClient::ScheduleRetry(TransferState& t, const Error& error,
                                   const std::optional<std::string>& retry_after) {
  const auto wait =
      http::RetryWait(t.attempt, retry_after, std::time(nullptr), http::RandomJitter());
  ++t.attempt;
  t.retry_at = std::chrono::steady_clock::now() + wait;
  waiting_.push_back(&t);
  {
    std::lock_guard lock(mutex_);
    retry_notices_.push_back({t.index, t.attempt, error.message, wait});
  }
  changed_.notify_all();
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
  slot->range_from = -1;
  slot->resumed = false;
  slot->stalled = false;
  slot->stall = http::StallWatch(std::chrono::seconds(retry_.stall_seconds));
  slot->error.reset();
  slot->transient = false;
  slot->retry_after.reset();
  slot->ClearHeaders();
  slot->disposition.reset();
  slot->error_buffer[0] = '\0';

  CURL* easy = slot->easy;
  const char* url = t.job->wire_url.c_str();
  http::ApplyTransferDefaults(easy, url);
  curl_easy_setopt(easy, CURLOPT_URL, url);
  curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
  // One connection per transfer: holding back one body (HoldBackBusy) then
  // never stalls others multiplexed on the same connection. HTTP/2 is a
  // build option so the download benchmark can weigh it against this; over
  // TLS it won little on many small files and lost on large ones.
#ifdef TF_DOWNLOAD_HTTP2
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
#else
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
#endif
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBuffer);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &DownloadClient::OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, slot);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &DownloadClient::OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, slot);
  curl_easy_setopt(easy, CURLOPT_PRIVATE, slot);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, slot->error_buffer);
  if (t.resume_validator && t.bytes_received > 0) {
    // Ask for the rest of the body we hold, as long as it is still the
    // same body; a range counts stored bytes, so no content coding.
    slot->range_from = t.bytes_received;
    const std::string range = std::to_string(slot->range_from) + "-";
    curl_easy_setopt(easy, CURLOPT_RANGE, range.c_str());
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, nullptr);
    slot->headers = curl_slist_append(nullptr, ("If-Range: " + *t.resume_validator).c_str());
    slot->headers = curl_slist_append(slot->headers, "Accept-Encoding: identity");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, slot->headers);
  }
  if (t.attempt == 1) t.started = std::chrono::steady_clock::now();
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
  if (t.attempt == 1) t.started = std::chrono::steady_clock::now();
  t.transfer_error = std::move(error);
  ReportStarted(t);
  file_stage_->Post({FileStage::TaskKind::kFinish, &t});
}

// Once per transfer, however many attempts it takes.
void DownloadClient::ReportStarted(TransferState& t) {
  if (t.reported) return;
  t.reported = true;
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
    slot.error = Error{ErrorCode::kNetwork, StatusFailureText(code)};
    slot.transient = http::IsTransientStatus(code);
    if (slot.transient) slot.retry_after = http::LastResponseHeader(slot.easy, "Retry-After");
    return;
  }
  if (slot.range_from >= 0 && code == 206) {
    const auto range = http::LastResponseHeader(slot.easy, "Content-Range");
    const auto first = range ? ContentRangeStart(*range) : std::nullopt;
    if (first != slot.range_from) {
      // Not the rest of the body we hold: the next attempt takes it whole.
      slot.discard = true;
      slot.error = Error{ErrorCode::kNetwork, "resumed download got another range: " +
                                                  range.value_or("none")};
      slot.transient = true;
      t.resume_validator.reset();
      return;
    }
    slot.resumed = true;
  } else {
    if (t.bytes_received > 0) {
      // The whole body comes again (the server ignored the range, or the
      // file changed): what came before is dropped.
      t.bytes_received = 0;
      if (t.opened) file_stage_->Post({FileStage::TaskKind::kRestart, &t});
    }
    t.resume_validator = ResumeValidator(slot.easy);
  }
  if (!t.opened) {
    t.opened = true;
    t.disposition_name = slot.disposition;
    file_stage_->Post({FileStage::TaskKind::kOpen, &t});
  }
  ReportStarted(t);
}

size_t DownloadClient::OnHeader(char* data, size_t size, size_t count, void* user) {
  Slot& slot = *static_cast<Slot*>(user);
  const size_t n = size * count;
  slot.stall.Data();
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
  slot.stall.Data();
  if (!slot.phase_done) slot.client->BeginBody(slot);
  if (slot.discard) return n;
  TransferState& t = *slot.transfer;
  // A body the file stage can't store is not worth receiving.
  if (t.file_failed.load(std::memory_order_relaxed)) return 0;
  // Nor one already longer than listed: it can only fail, and a body that
  // never ends would fill the disk.
  if (t.job->expected && t.bytes_received + static_cast<int64_t>(n) > t.job->expected->Size) {
    slot.error = Error{ErrorCode::kCorrupt, "content does not match the list: more than " +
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

bool DownloadClient::Done(Slot& slot, int result) {
  TransferState& t = *slot.transfer;
  const auto code = static_cast<CURLcode>(result);
  if (!slot.phase_done) {
    if (code == CURLE_OK) {
      BeginBody(slot);  // an empty body
    } else {
      slot.phase_done = true;
    }
  }
  if (slot.chunk != nullptr) PostChunk(slot);
  std::optional<Error> error = std::move(slot.error);
  bool transient = slot.transient;
  if (!error && slot.stalled) {
    error = Error{ErrorCode::kNetwork, http::StalledText(retry_.stall_seconds)};
    transient = true;
  } else if (!error && code != CURLE_OK) {
    error = CurlFailure(code, slot.error_buffer);
    transient = http::IsTransientCurlCode(code);
  }
  curl_off_t length = -1;
  if (curl_easy_getinfo(slot.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
      !slot.discard) {
    // A resumed answer announces only the rest.
    t.content_length = length >= 0 && slot.resumed ? slot.range_from + length : length;
  }
  const std::optional<std::string> retry_after = std::move(slot.retry_after);
  curl_multi_remove_handle(static_cast<CURLM*>(multi_), slot.easy);
  slot.transfer = nullptr;
  slot.ClearHeaders();
  free_slots_.push_back(&slot);

  // A file that can't be stored fails alike on every attempt.
  if (error && transient && t.attempt <= retry_.retries &&
      !t.file_failed.load(std::memory_order_relaxed)) {
    t.paused.store(false);  // a new attempt starts unheld
    ScheduleRetry(t, *error, retry_after);
    return false;
  }
  if (error) t.transfer_error = std::move(error);
  ReportStarted(t);
  file_stage_->Post({FileStage::TaskKind::kFinish, &t});
  return true;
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
