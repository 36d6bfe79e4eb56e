#include "internal/http/http_get.h"

#include <curl/curl.h>

#include <ctime>
#include <memory>
#include <optional>
#include <thread>

#include "internal/http/curl_setup.h"
#include "internal/http/response_headers.h"
#include "internal/http/retry_rules.h"
#include "internal/http/stall_watch.h"
#include "log/logger.h"

namespace tf::http {
namespace {

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

// Absence is told apart from other refusals: a missing signature file
// means something else than a server that fails.
Error StatusError(long status) {
  const bool absent = status == 404 || status == 410;
  return Error{absent ? ErrorCode::kNotFound : ErrorCode::kNetwork, kNoSuchFile, 0,
               static_cast<int>(status)};
}

struct Transfer {
  CURL* easy = nullptr;
  const BodySink* sink = nullptr;
  const GetOptions* options = nullptr;
  const std::atomic<bool>* stop = nullptr;
  long not_ok_status = 0;  // final status other than 200: body not wanted
  bool checked = false;
  bool delivered = false;  // the sink took bytes of this attempt
  std::optional<Error> sink_error;
  StallWatch stall;
  int64_t header_bytes = 0;  // of every response so far
  bool stalled = false;
};

// Every piece goes to the sink as it is: the sink, not libcurl, decides
// how much waits (pausing would make libcurl keep a whole decoded read,
// which for a gzip body can be hundreds of MiB). Returning less than `n`
// makes libcurl abort the transfer.
size_t OnBody(char* data, size_t, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->checked) {
    t->checked = true;
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    if (t->options->on_answer && !IsTransientStatus(status)) {
      CURL* easy = t->easy;
      auto taken = t->options->on_answer(
          status, [easy](const char* name) { return LastResponseHeader(easy, name); });
      if (!taken) {
        t->sink_error = std::move(taken.error());
        return 0;
      }
    } else if (status != 200) {
      t->not_ok_status = status;
      return 0;
    }
  }
  t->delivered = true;
  if (auto taken = (*t->sink)(std::string_view(data, n)); !taken) {
    t->sink_error = std::move(taken.error());
    return 0;
  }
  return n;
}

size_t OnHeader(char*, size_t size, size_t count, void* user) {
  static_cast<Transfer*>(user)->header_bytes += static_cast<int64_t>(size * count);
  return size * count;
}

// Called at least once a second; non-zero ends the transfer. The body
// counts as it travels (before any content decoding), so a compressed
// trickle can't pass for a fast one; a total of 0 is not known.
int OnProgress(void* user, curl_off_t body_total, curl_off_t body_now, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->stop != nullptr && t->stop->load()) return 1;
  const std::optional<int64_t> remaining =
      body_total > 0 ? std::optional<int64_t>(body_total - body_now) : std::nullopt;
  if (t->stall.Stalled(StallWatch::Clock::now(), t->header_bytes + body_now, remaining)) {
    t->stalled = true;
    return 1;
  }
  return 0;
}

struct Attempt {
  Status status;
  bool transient = false;
  bool delivered = false;
  std::optional<std::string> retry_after;
};

Attempt GetOnce(const std::string& url, const BodySink& sink, const GetOptions& options,
                const std::atomic<bool>* stop, int32_t stall_seconds) {
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  Attempt attempt;
  if (easy == nullptr) {
    attempt.status = Fail(ErrorCode::kNetwork, "http: cannot create a transfer");
    return attempt;
  }
  Transfer transfer;
  transfer.easy = easy.get();
  transfer.sink = &sink;
  transfer.options = &options;
  transfer.stop = stop;
  transfer.stall = StallWatch(std::chrono::seconds(stall_seconds));
  char error_text[CURL_ERROR_SIZE] = {};
  ApplyTransferDefaults(easy.get(), url.c_str());
  curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy.get(), CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(easy.get(), CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(easy.get(), CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(easy.get(), CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(easy.get(), CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy.get(), CURLOPT_XFERINFOFUNCTION, &OnProgress);
  curl_easy_setopt(easy.get(), CURLOPT_XFERINFODATA, &transfer);
  struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
  };
  std::unique_ptr<curl_slist, HeaderListDeleter> headers;
  for (const std::string& header : options.headers) {
    headers.reset(curl_slist_append(headers.release(), header.c_str()));
  }
  if (headers) curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, headers.get());

  const CURLcode rc = curl_easy_perform(easy.get());
  attempt.delivered = transfer.delivered;
  long status = transfer.not_ok_status;
  if (status == 0 && rc == CURLE_OK && !transfer.checked) {
    // No body came: the answer is judged as if one had.
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
    if (options.on_answer && !IsTransientStatus(status)) {
      if (auto taken = options.on_answer(status, [&](const char* name) {
            return LastResponseHeader(easy.get(), name);
          });
          !taken) {
        transfer.sink_error = std::move(taken.error());
      }
      status = 0;
    } else if (status == 200) {
      status = 0;
    }
  }
  if (status != 0) {
    attempt.status = Fail(StatusError(status));
    attempt.transient = IsTransientStatus(status);
    attempt.retry_after = LastResponseHeader(easy.get(), "Retry-After");
  } else if (transfer.sink_error) {
    attempt.status = Fail(std::move(*transfer.sink_error));
  } else if (transfer.stalled) {
    attempt.status = Fail(ErrorCode::kNetwork, StalledText(stall_seconds));
    attempt.transient = true;
  } else if (rc != CURLE_OK) {
    attempt.status =
        Fail(ErrorCode::kNetwork, error_text[0] != '\0' ? error_text : curl_easy_strerror(rc));
    attempt.transient = IsTransientCurlCode(rc);
  }
  return attempt;
}

// Waits, waking early when `stop` is set; false then.
bool WaitUnlessStopped(std::chrono::milliseconds wait, const std::atomic<bool>* stop) {
  const auto until = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < until) {
    if (stop != nullptr && stop->load()) return false;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        until - std::chrono::steady_clock::now(), std::chrono::milliseconds(50)));
  }
  return stop == nullptr || !stop->load();
}

}  // namespace

Status HttpGetTo(const std::string& url, const BodySink& sink, const std::atomic<bool>* stop,
                 const RetryPolicy& retry, const std::function<void()>& restart) {
  return HttpGetTo(url, sink, GetOptions{}, stop, retry, restart);
}

Status HttpGetTo(const std::string& url, const BodySink& sink, const GetOptions& options,
                 const std::atomic<bool>* stop, const RetryPolicy& retry,
                 const std::function<void()>& restart) {
  EnsureCurlInitialized();
  for (int number = 1;; ++number) {
    Attempt attempt = GetOnce(url, sink, options, stop, retry.stall_seconds);
    if (attempt.status || !attempt.transient || number > retry.retries) {
      return std::move(attempt.status);
    }
    // Bytes the sink already took can only be taken back by it.
    if (attempt.delivered && !restart) return std::move(attempt.status);
    const auto wait = RetryWait(number, attempt.retry_after, std::time(nullptr), RandomJitter());
    log::InternalLog().Warn("retrying download",
                            {log::Url("url", url), log::Int("attempt", number + 1),
                             log::Str("reason", log::MaskUrlCredentialsInText(
                                                    attempt.status.error().message)),
                             log::Int("wait", wait.count())});
    if (!WaitUnlessStopped(wait, stop)) return std::move(attempt.status);
    if (attempt.delivered) restart();
  }
}

}  // namespace tf::http
