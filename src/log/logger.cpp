#include "log/logger.h"

#include "log/silent_logger.h"

namespace tf::log {
namespace {

// The slots are never destroyed: a task may still log while the process
// exits, after static destructors have begun.
std::shared_ptr<Logger>& AppSlot() {
  static auto* slot = new std::shared_ptr<Logger>(std::make_shared<SilentLogger>());
  return *slot;
}
std::shared_ptr<Logger>& InternalSlot() {
  static auto* slot = new std::shared_ptr<Logger>(std::make_shared<SilentLogger>());
  return *slot;
}

}  // namespace

Logger& AppLog() { return *AppSlot(); }
Logger& InternalLog() { return *InternalSlot(); }

void SetLoggers(std::shared_ptr<Logger> app, std::shared_ptr<Logger> internal) {
  AppSlot() = std::move(app);
  InternalSlot() = std::move(internal);
}

std::string MaskUrlCredentials(std::string_view url) {
  // Proxy settings often come without a scheme ("user:pw@proxy:3128");
  // then the authority starts at the beginning.
  const size_t scheme = url.find("://");
  const size_t host_start = scheme == std::string_view::npos ? 0 : scheme + 3;
  size_t authority_end = url.find_first_of("/?#", host_start);
  if (authority_end == std::string_view::npos) authority_end = url.size();
  const size_t at = url.substr(host_start, authority_end - host_start).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string masked(url.substr(0, host_start));
  masked += "xxxxx";
  masked += url.substr(host_start + at);
  return masked;
}

std::string MaskUrlCredentialsInText(std::string_view text) {
  std::string masked;
  size_t copied = 0;
  for (size_t scheme = text.find("://"); scheme != std::string_view::npos;
       scheme = text.find("://", copied)) {
    const size_t host_start = scheme + 3;
    // Inside a text a URL also ends where a quote or blank follows it.
    size_t authority_end = text.find_first_of("/?#\"' \t\r\n", host_start);
    if (authority_end == std::string_view::npos) authority_end = text.size();
    const size_t at = text.substr(host_start, authority_end - host_start).rfind('@');
    masked += text.substr(copied, host_start - copied);
    copied = host_start;
    if (at != std::string_view::npos) {
      masked += "xxxxx";
      copied = host_start + at;
    }
  }
  masked += text.substr(copied);
  return masked;
}

Field Url(std::string key, std::string_view url) {
  return {std::move(key), MaskUrlCredentials(url)};
}

}  // namespace tf::log
