#include "internal/http/http_get.h"

#include <curl/curl.h>

#include <memory>

#include "internal/http/curl_setup.h"

namespace tf::http {
namespace {

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

struct Transfer {
  CURL* easy = nullptr;
  GetBody* body = nullptr;
  size_t max_bytes = 0;
  bool not_ok = false;  // final status other than 200: body not wanted
  bool sized = false;
};

// Returning less than `n` makes libcurl abort the transfer.
size_t OnBody(char* data, size_t, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->sized) {
    t->sized = true;
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) {
      t->not_ok = true;
      return 0;
    }
    // Content-Length (of the encoded body) is a good first guess.
    curl_off_t announced = -1;
    curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (announced > 0 && static_cast<uint64_t>(announced) <= t->max_bytes) {
      t->body->bytes.reserve(static_cast<size_t>(announced));
    }
  }
  std::string& bytes = t->body->bytes;
  const size_t room = t->max_bytes - bytes.size();
  if (n > room) {
    bytes.append(data, room);
    t->body->cut_short = true;
    return 0;
  }
  bytes.append(data, n);
  return n;
}

}  // namespace

Result<GetBody> HttpGet(const std::string& url, size_t max_bytes) {
  EnsureCurlInitialized();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (easy == nullptr) return Fail(ErrorCode::kNetwork, "http: cannot create a transfer");
  GetBody body;
  Transfer transfer{easy.get(), &body, max_bytes};
  char error_text[CURL_ERROR_SIZE] = {};
  ApplyTransferDefaults(easy.get(), url.c_str());
  curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy.get(), CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(easy.get(), CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &transfer);

  const CURLcode rc = curl_easy_perform(easy.get());
  if (transfer.not_ok) return Fail(ErrorCode::kNotFound, kNoSuchFile);
  if (body.cut_short) return body;
  if (rc != CURLE_OK) {
    return Fail(ErrorCode::kNetwork, error_text[0] != '\0' ? error_text : curl_easy_strerror(rc));
  }
  long status = 0;
  curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) return Fail(ErrorCode::kNotFound, kNoSuchFile);
  return body;
}

}  // namespace tf::http
