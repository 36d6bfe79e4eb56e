#include "internal/download/download_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string_view>
#include <unordered_map>

#include "base/ascii.h"
#include "internal/http/http_status.h"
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

// The network side of one transfer, across its attempts.
struct DownloadClient::Transfer {
  static constexpr size_t kNone = SIZE_MAX;

  const DownloadJob* job = nullptr;
  size_t index = 0;
  /// An earlier request for the same destination, which must end before
  /// this one starts.
  size_t predecessor = kNone;

  std::chrono::steady_clock::time_point started;  // of the first attempt
  int attempt = 1;                                 // under way, or next while waiting
  std::chrono::steady_clock::time_point retry_at;  // while waiting for a retry
  /// The If-Range value under which a retry may ask for the rest of the
  /// body received so far; unset when it must start again.
  std::optional<std::string> resume_validator;
  int64_t bytes_received = 0;   // body bytes, decoded
  int64_t content_length = -1;  // of the whole body as announced, -1 when not
  /// Part of the body held came from an earlier answer than the last: a
  /// body that then fails to verify may be the server's new file joined to
  /// its old one, under a validator it did not change.
  bool resumed_body = false;
  /// An earlier run's partial file holds the whole listed body: the run
  /// ended after its last byte, before it was verified and put in place.
  bool holds_whole_body = false;
  /// That body is being verified, with no request made for it yet.
  bool checking_held = false;
  bool opened = false;          // the file stage was asked to prepare the file
  bool reported = false;        // handed to the caller as started
  /// Body chunks handed to the file stage that it has not told back as
  /// drained; too many hold the transfer back (HoldBackBusy), so one fast
  /// connection can't take every chunk.
  int chunks_out = 0;
  bool file_failed = false;  // told by the file stage: the body can't be stored
  bool ended = false;        // told by the file stage: the result is published
};

namespace {

// Whether a running attempt takes its body as it comes, or is held back
// until the file stage drains its chunks.
enum class Flow {
  kFlowing,
  kHoldingBack,  // too many chunks out: pause once libcurl returns
  kPaused,       // paused until its chunks drain
};

struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

// A libcurl handle, reused, and the state of the attempt it runs.
struct DownloadClient::Slot {
  // One attempt's receive state, begun afresh (= {}) for every attempt.
  struct Attempt {
    Transfer* transfer = nullptr;  // none: the slot is free
    std::unique_ptr<curl_slist, SlistFree> headers;  // the request's own (a resume)
    Chunk* chunk = nullptr;   // being filled
    bool phase_done = false;  // the request phase is over
    bool discard = false;     // the body of a failed status is dropped
    Flow flow = Flow::kFlowing;
    int64_t range_from = -1;  // asked for the body from this byte on; -1: all of it
    bool resumed = false;     // the answer is the rest of the body
    bool encoded = false;     // the body comes content-encoded (gzip)
    bool stalled = false;     // ended by us: too little came in the stall time
    http::StallWatch stall;
    int64_t header_bytes = 0;  // of every response so far
    // This attempt's failure as we saw it (status, body), and whether a
    // later attempt may fare better.
    std::optional<Error> error;
    bool transient = false;
    std::optional<std::string> retry_after;
    std::optional<std::string> disposition;
    char error_buffer[CURL_ERROR_SIZE] = {};
  };

  DownloadClient* client = nullptr;
  CURL* easy = nullptr;
  Attempt now;
};

DownloadClient::DownloadClient(const std::vector<DownloadJob>& jobs, int32_t workers,
                               http::RetryPolicy retry, RetryObserver on_retry,
                               WorkCounters* progress)
    : jobs_(jobs),
      retry_(retry),
      progress_(progress),
      board_(jobs.size(), std::move(on_retry)),
      transfers_(std::make_unique<Transfer[]>(jobs.size())),
      pool_(kChunkCount, kChunkSize),
      events_([this] { curl_multi_wakeup(static_cast<CURLM*>(multi_)); }) {
  const size_t count = jobs.size();
  std::unordered_map<std::string_view, size_t> last_for_destination;
  for (size_t i = 0; i < count; ++i) {
    Transfer& t = transfers_[i];
    t.job = &jobs[i];
    t.index = i;
    if (const auto& resume = jobs[i].resume; resume && resume->bytes > 0 &&
                                             !resume->validator.empty()) {
      // An earlier run's partial file: the first request asks for the rest,
      // or none is made when it holds the whole body, which its digest can
      // prove (a list without one can't: that body is fetched again).
      const FileEntry& listed = *jobs[i].expected;
      const bool whole = resume->bytes >= listed.Size;
      if (!whole || !listed.Hash.empty()) {
        t.bytes_received = resume->bytes;
        t.resume_validator = resume->validator;
        t.holds_whole_body = whole;
      }
    }
    auto [it, inserted] = last_for_destination.try_emplace(jobs[i].destination, i);
    if (!inserted) {
      t.predecessor = it->second;
      it->second = i;
    }
  }
  if (count == 0) return;
  limit_ = workers < 1 ? count : std::min(count, static_cast<size_t>(workers));

  http::EnsureCurlInitialized();
  CURLM* multi = curl_multi_init();
  multi_ = multi;
  // One connection per transfer slot, kept for reuse by the next request.
  curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(limit_));
  curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, static_cast<long>(limit_));
  file_stage_ = std::make_unique<FileStage>(jobs_, pool_, events_);
  thread_ = std::thread([this] { TransferLoop(); });
}

DownloadClient::~DownloadClient() {
  if (thread_.joinable()) thread_.join();
  file_stage_.reset();
  for (auto& slot : slots_) {
    curl_easy_cleanup(slot->easy);
    slot->now = {};
  }
  if (multi_ != nullptr) curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

void DownloadClient::TransferLoop() {
  CURLM* multi = static_cast<CURLM*>(multi_);
  const size_t count = jobs_.size();
  size_t next = 0;
  size_t active = 0;
  auto may_start_next = [&] {
    if (next == count || active == limit_) return false;
    const Transfer& t = transfers_[next];
    return t.predecessor == Transfer::kNone || transfers_[t.predecessor].ended;
  };
  while (ended_ < count) {
    TakeEvents();
    // A retry that is due goes before requests not yet tried: it has
    // waited already.
    while (active < limit_) {
      Transfer* due = TakeDueRetry(std::chrono::steady_clock::now());
      if (due == nullptr) break;
      if (Start(*due)) ++active;
    }
    while (may_start_next()) {
      Transfer& t = transfers_[next++];
      if (Start(t)) {
        ++active;
      }
    }
    int running = 0;
    curl_multi_perform(multi, &running);
    // A file that failed meanwhile must not be retried.
    TakeEvents();
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      Slot* slot = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &slot);
      --active;
      Done(*slot, message->data.result);
    }
    for (Slot* slot : StalledSlots()) {
      slot->now.stalled = true;
      --active;
      Done(*slot, CURLE_OPERATION_TIMEDOUT);
    }
    HoldBackBusy();
    if (ended_ < count && !may_start_next()) {
      // Sleeps until a socket is ready, the file stage has news (a result,
      // drained chunks of a held-back transfer), or it is time to look at
      // stalls and retries again.
      const auto now = std::chrono::steady_clock::now();
      const auto timeout = std::min(kLookInterval, UntilNextRetry(now));
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(timeout.count()), nullptr);
    }
  }
}

void DownloadClient::TakeEvents() {
  events_.Take(events_taken_);
  for (TransferEvent& event : events_taken_) {
    Transfer& t = transfers_[event.index];
    switch (event.kind) {
      case TransferEvent::Kind::kDrained:
        Drained(t, event.chunks);
        break;
      case TransferEvent::Kind::kFileFailed:
        t.file_failed = true;
        break;
      case TransferEvent::Kind::kStartOver:
        StartOver(t, event.error);
        break;
      case TransferEvent::Kind::kEnded:
        t.ended = true;
        ++ended_;
        board_.Publish(t.index, std::move(event.result));
        break;
    }
  }
}

std::vector<DownloadClient::Slot*> DownloadClient::StalledSlots() {
  std::vector<Slot*> stalled;
  const auto now = http::StallWatch::Clock::now();
  for (auto& slot : slots_) {
    Slot::Attempt& attempt = slot->now;
    if (attempt.transfer == nullptr) continue;
    // Held back by us, not slow.
    if (attempt.flow == Flow::kPaused) attempt.stall.Excuse();
    // Body bytes as they travel (before any content decoding), so a
    // compressed trickle can't pass for a fast one.
    curl_off_t body = 0;
    curl_off_t length = -1;
    curl_easy_getinfo(slot->easy, CURLINFO_SIZE_DOWNLOAD_T, &body);
    curl_easy_getinfo(slot->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    const std::optional<int64_t> remaining =
        length >= 0 ? std::optional<int64_t>(length - body) : std::nullopt;
    if (attempt.stall.Stalled(now, attempt.header_bytes + body, remaining)) {
      stalled.push_back(slot.get());
    }
  }
  return stalled;
}

DownloadClient::Transfer* DownloadClient::TakeDueRetry(std::chrono::steady_clock::time_point now) {
  auto due = std::ranges::min_element(waiting_, {}, &Transfer::retry_at);
  if (due == waiting_.end() || (*due)->retry_at > now) return nullptr;
  Transfer* t = *due;
  waiting_.erase(due);
  return t;
}

std::chrono::milliseconds DownloadClient::UntilNextRetry(
    std::chrono::steady_clock::time_point now) const {
  auto next = std::ranges::min_element(waiting_, {}, &Transfer::retry_at);
  if (next == waiting_.end()) return kLookInterval;
  if ((*next)->retry_at <= now) return std::chrono::milliseconds(0);
  // Rounded up, so the wake-up is not just before the time.
  return std::chrono::ceil<std::chrono::milliseconds>((*next)->retry_at - now);
}

void DownloadClient::ScheduleRetry(Transfer& t, const Error& error,
                                   const std::optional<std::string>& retry_after) {
  const auto wait =
      http::RetryWait(t.attempt, retry_after, std::time(nullptr), http::RandomJitter());
  ++t.attempt;
  t.retry_at = std::chrono::steady_clock::now() + wait;
  waiting_.push_back(&t);
  board_.NoteRetry({t.index, t.attempt, error.message, wait});
}

bool DownloadClient::Start(Transfer& t) {
  if (t.holds_whole_body) {
    CheckHeldBody(t);
    return false;
  }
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
  slot->now = {};
  Slot::Attempt& now = slot->now;
  now.transfer = &t;
  now.stall = http::StallWatch(std::chrono::seconds(retry_.stall_seconds));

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
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, now.error_buffer);
  if (t.resume_validator && t.bytes_received > 0) {
    // Ask for the rest of the body we hold, as long as it is still the
    // same body; a range counts stored bytes, so no content coding.
    now.range_from = t.bytes_received;
    const std::string range = std::to_string(now.range_from) + "-";
    curl_easy_setopt(easy, CURLOPT_RANGE, range.c_str());
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, nullptr);
    curl_slist* headers = curl_slist_append(nullptr, ("If-Range: " + *t.resume_validator).c_str());
    headers = curl_slist_append(headers, "Accept-Encoding: identity");
    now.headers.reset(headers);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  }
  if (t.attempt == 1) t.started = std::chrono::steady_clock::now();
  if (easy == nullptr || curl_multi_add_handle(static_cast<CURLM*>(multi_), easy) != CURLM_OK) {
    // Out of resources: this transfer fails, the batch goes on.
    slot->now = {};
    free_slots_.push_back(slot);
    FailWithoutRequest(t, Error{ErrorCode::kNetwork, "cannot start the transfer"});
    return false;
  }
  return true;
}

void DownloadClient::FailWithoutRequest(Transfer& t, Error error) {
  if (t.attempt == 1) t.started = std::chrono::steady_clock::now();
  ReportStarted(t);
  Finish(t, std::move(error));
}

// A range from the end of the body held can only be refused (416), so
// nothing is asked of the server: the file stage reads back what the
// earlier run left, verifies it against the list and puts it in place. A
// body that does not verify starts over (StartOver) as a first request.
void DownloadClient::CheckHeldBody(Transfer& t) {
  t.holds_whole_body = false;
  t.checking_held = true;
  t.started = std::chrono::steady_clock::now();
  t.resumed_body = true;
  t.content_length = t.bytes_received;
  t.opened = true;
  FileStage::Task open{FileStage::TaskKind::kOpen, t.index};
  open.resume_bytes = t.bytes_received;
  open.validator = t.resume_validator.value_or("");
  file_stage_->Post(std::move(open));
  ReportStarted(t);
  Finish(t, std::nullopt);
}

// Once per transfer, however many attempts it takes.
void DownloadClient::ReportStarted(Transfer& t) {
  if (t.reported) return;
  t.reported = true;
  board_.ReportStarted(t.index);
}

// Hands the transfer to the file stage to be finished; its result comes
// back as a kEnded event, or as kStartOver when a resumed body failed to
// verify and a retry is left.
void DownloadClient::Finish(Transfer& t, std::optional<Error> error) {
  FileStage::Task task{FileStage::TaskKind::kFinish, t.index};
  const bool may_start_over =
      t.resumed_body && (t.attempt <= retry_.retries || t.checking_held);
  task.outcome = {std::move(error), t.bytes_received, t.content_length, t.started, may_start_over};
  file_stage_->Post(std::move(task));
}

// A resumed body that did not verify: the server changed the file but not
// its validator, so the next attempt takes the whole body from its first
// byte. It counts as a retry.
void DownloadClient::StartOver(Transfer& t, const Error& error) {
  // A held body that failed its check was never counted as received.
  if (!t.checking_held) CountReceived(-t.bytes_received);
  t.bytes_received = 0;
  t.content_length = -1;
  t.resume_validator.reset();
  t.resumed_body = false;
  file_stage_->Post({FileStage::TaskKind::kRestart, t.index});
  if (t.checking_held) {
    // No request failed: the first one goes out now, a retry of nothing.
    t.checking_held = false;
    t.retry_at = std::chrono::steady_clock::now();
    waiting_.push_back(&t);
    return;
  }
  ScheduleRetry(t, error, std::nullopt);
}

void DownloadClient::BeginBody(Slot& slot) {
  Slot::Attempt& now = slot.now;
  Transfer& t = *now.transfer;
  now.phase_done = true;
  long code = 0;
  curl_easy_getinfo(slot.easy, CURLINFO_RESPONSE_CODE, &code);
  if (code < 200 || code > 299) {
    // The destination is left alone; the body (an error page) is read
    // and dropped so the connection stays usable.
    now.discard = true;
    now.error = Error{ErrorCode::kNetwork, StatusFailureText(code)};
    now.transient = http::IsTransientStatus(code);
    if (now.transient) now.retry_after = http::LastResponseHeader(slot.easy, "Retry-After");
    return;
  }
  if (now.range_from >= 0 && code == 206) {
    const auto range = http::LastResponseHeader(slot.easy, "Content-Range");
    const auto first = range ? ContentRangeStart(*range) : std::nullopt;
    if (first != now.range_from) {
      // Not the rest of the body we hold: the next attempt takes it whole.
      now.discard = true;
      now.error = Error{ErrorCode::kNetwork, "resumed download got another range: " +
                                                 range.value_or("none")};
      now.transient = true;
      t.resume_validator.reset();
      return;
    }
    now.resumed = true;
    t.resumed_body = true;
  } else {
    t.resume_validator = ResumeValidator(slot.easy);
    if (t.bytes_received > 0) {
      // The whole body comes again (the server ignored the range, or the
      // file changed): what came before is dropped.
      CountReceived(-t.bytes_received);
      t.bytes_received = 0;
      if (t.opened) {
        FileStage::Task task{FileStage::TaskKind::kRestart, t.index};
        task.validator = t.resume_validator.value_or("");
        file_stage_->Post(std::move(task));
      }
    }
    t.resumed_body = false;
  }
  now.encoded = http::LastResponseHeader(slot.easy, "Content-Encoding").has_value();
  if (!t.opened) {
    t.opened = true;
    FileStage::Task task{FileStage::TaskKind::kOpen, t.index};
    task.disposition_name = now.disposition;
    // Non-zero only when this answer carries on an earlier run's file.
    task.resume_bytes = t.bytes_received;
    task.validator = t.resume_validator.value_or("");
    file_stage_->Post(std::move(task));
  }
  ReportStarted(t);
}

size_t DownloadClient::OnHeader(char* data, size_t size, size_t count, void* user) {
  Slot& slot = *static_cast<Slot*>(user);
  const size_t n = size * count;
  slot.now.header_bytes += static_cast<int64_t>(n);
  const std::string_view line(data, n);
  constexpr std::string_view kDisposition = "content-disposition:";
  if (line.starts_with("HTTP/")) {
    slot.now.disposition.reset();  // a new response (after a redirect)
  } else if (ascii::StartsWithIgnoreCase(line, kDisposition)) {
    // The value without its padding and the line's CR LF.
    const std::string_view value = ascii::TrimEnd(ascii::TrimStart(line.substr(kDisposition.size())), " \t\r\n");
    slot.now.disposition = FileNameFromContentDisposition(value);
  }
  return n;
}

size_t DownloadClient::OnBody(char* data, size_t size, size_t count, void* user) {
  Slot& slot = *static_cast<Slot*>(user);
  Slot::Attempt& now = slot.now;
  const size_t n = size * count;
  if (!now.phase_done) slot.client->BeginBody(slot);
  if (now.discard) return n;
  Transfer& t = *now.transfer;
  // A body the file stage can't store is not worth receiving.
  if (t.file_failed) return 0;
  // Nor one already longer than listed: it can only fail, and a body that
  // never ends would fill the disk.
  if (t.job->expected && t.bytes_received + static_cast<int64_t>(n) > t.job->expected->Size) {
    now.error = Error{ErrorCode::kCorrupt, "content does not match the list: more than " +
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
  if (now.flow == Flow::kFlowing && t.chunks_out >= kChunksPerTransfer) {
    // A body as stored is paused at once, so libcurl reads another
    // connection next instead of this socket again while it stays
    // readable: the file stage then gets the bodies of several transfers
    // side by side (to hash in the lanes) rather than one long run of one.
    // Each read of such a body comes whole to this callback, so libcurl
    // keeps nothing back. An encoded body is held back between reads only.
    now.flow = now.encoded ? Flow::kHoldingBack : Flow::kPaused;
    if (!now.encoded) curl_easy_pause(slot.easy, CURLPAUSE_RECV);
    // The file stage may be holding those chunks back for wider hashing.
    slot.client->file_stage_->Post({FileStage::TaskKind::kHeldBack, t.index});
  }
  return n;
}

void DownloadClient::CountReceived(int64_t bytes) {
  if (progress_ != nullptr) progress_->bytes_done.fetch_add(bytes, std::memory_order_relaxed);
}

void DownloadClient::Receive(Slot& slot, const char* data, size_t size) {
  Transfer& t = *slot.now.transfer;
  t.bytes_received += static_cast<int64_t>(size);
  CountReceived(static_cast<int64_t>(size));
  while (size > 0) {
    if (slot.now.chunk == nullptr) slot.now.chunk = TakeChunk();
    Chunk& chunk = *slot.now.chunk;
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
    if (slot->now.transfer != nullptr && slot->now.chunk != nullptr) PostChunk(*slot);
  }
  return pool_.Take();
}

void DownloadClient::PostChunk(Slot& slot) {
  Transfer& t = *slot.now.transfer;
  ++t.chunks_out;
  file_stage_->Post({FileStage::TaskKind::kData, t.index, slot.now.chunk});
  slot.now.chunk = nullptr;
}

void DownloadClient::HoldBackBusy() {
  for (auto& slot : slots_) {
    Slot::Attempt& now = slot->now;
    if (now.transfer == nullptr || now.flow != Flow::kHoldingBack) continue;
    if (now.transfer->chunks_out >= kChunksPerTransfer) {
      now.flow = Flow::kPaused;
      // Outside a write callback the pause only stops reading the socket;
      // libcurl keeps no body bytes for us.
      curl_easy_pause(slot->easy, CURLPAUSE_RECV);
    } else {
      now.flow = Flow::kFlowing;
    }
  }
}

// The file stage answers a held-back transfer once it gave back what it
// had of it; chunks still on their way there need another word.
void DownloadClient::Drained(Transfer& t, int chunks) {
  t.chunks_out -= chunks;
  for (auto& slot : slots_) {
    Slot::Attempt& now = slot->now;
    if (now.transfer != &t || now.flow == Flow::kFlowing) continue;
    if (t.chunks_out >= kChunksPerTransfer) {
      file_stage_->Post({FileStage::TaskKind::kHeldBack, t.index});
    } else {
      if (now.flow == Flow::kPaused) curl_easy_pause(slot->easy, CURLPAUSE_CONT);
      now.flow = Flow::kFlowing;
    }
  }
}

void DownloadClient::Done(Slot& slot, int result) {
  Slot::Attempt& now = slot.now;
  Transfer& t = *now.transfer;
  const auto code = static_cast<CURLcode>(result);
  if (!now.phase_done) {
    if (code == CURLE_OK) {
      BeginBody(slot);  // an empty body
    } else {
      now.phase_done = true;
    }
  }
  if (now.chunk != nullptr) PostChunk(slot);
  std::optional<Error> error = std::move(now.error);
  bool transient = now.transient;
  if (!error && now.stalled) {
    error = Error{ErrorCode::kNetwork, http::StalledText(retry_.stall_seconds)};
    transient = true;
  } else if (!error && code != CURLE_OK) {
    error = CurlFailure(code, now.error_buffer);
    transient = http::IsTransientCurlCode(code);
  }
  curl_off_t length = -1;
  if (curl_easy_getinfo(slot.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
      !now.discard) {
    // A resumed answer announces only the rest.
    t.content_length = length >= 0 && now.resumed ? now.range_from + length : length;
  }
  const std::optional<std::string> retry_after = std::move(now.retry_after);
  curl_multi_remove_handle(static_cast<CURLM*>(multi_), slot.easy);
  slot.now = {};
  free_slots_.push_back(&slot);

  // A file that can't be stored fails alike on every attempt.
  const bool may_retry = t.attempt <= retry_.retries && !t.file_failed;
  if (error && transient && may_retry) {
    ScheduleRetry(t, *error, retry_after);
    return;
  }
  if (error && error->code == ErrorCode::kCorrupt && t.resumed_body && may_retry) {
    StartOver(t, *error);  // longer than listed, after a resume
    return;
  }
  ReportStarted(t);
  Finish(t, std::move(error));
}

}  // namespace tf
