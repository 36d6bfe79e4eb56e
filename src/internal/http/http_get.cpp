#include "internal/http/http_get.h"

#include <curl/curl.h>

#include <memory>
#include <optional>

#include "internal/http/curl_setup.h"

namespace tf::http {
namespace {

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

// Absence is told apart from other refusals: a missing signature file
// means something else than a server that fails.
std::unexpected<Error> StatusError(long status) {
  const bool absent = status == 404 || status == 410;
  return Fail(absent ? ErrorCode::kNotFound : ErrorCode::kNetwork, kNoSuchFile);
}

struct Transfer {
  CURL* easy = nullptr;
  const BodySink* sink = nullptr;
  long not_ok_status = 0;  // final status other than 200: body not wanted
  bool checked = false;
  std::optional<Error> sink_error;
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
    if (status != 200) {
      t->not_ok_status = status;
      return 0;
    }
  }
  if (auto taken = (*t->sink)(std::string_view(data, n)); !taken) {
    t->sink_error = std::move(taken.error());
    return 0;
  }
  return n;
}

// Called at least once a second; non-zero ends the transfer.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(user)->load() ? 1 : 0;
}

}  // namespace

Status HttpGetTo(const std::string& url, const BodySink& sink, const std::atomic<bool>* stop) {
  EnsureCurlInitialized();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (easy == nullptr) return Fail(ErrorCode::kNetwork, "http: cannot create a transfer");
  Transfer transfer;
  transfer.easy = easy.get();
  transfer.sink = &sink;
  char error_text[CURL_ERROR_SIZE] = {};
  ApplyTransferDefaults(easy.get(), url.c_str());
  curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy.get(), CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(easy.get(), CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &transfer);
  if (stop != nullptr) {
    curl_easy_setopt(easy.get(), CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy.get(), CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(easy.get(), CURLOPT_XFERINFODATA, stop);
  }

  const CURLcode rc = curl_easy_perform(easy.get());
  if (transfer.not_ok_status != 0) return StatusError(transfer.not_ok_status);
  if (transfer.sink_error) return Fail(std::move(*transfer.sink_error));
  if (rc != CURLE_OK) {
    return Fail(ErrorCode::kNetwork, error_text[0] != '\0' ? error_text : curl_easy_strerror(rc));
  }
  long status = 0;
  curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) return StatusError(status);
  return {};
}

}  // namespace tf::http
