#include "log/logger.h"

#include <atomic>

namespace tf::log {
namespace {

class SilentLogger final : public Logger {
 public:
  void Write(const Record&) override {}
};

std::shared_ptr<Logger>& AppSlot() {
  static std::shared_ptr<Logger> slot = std::make_shared<SilentLogger>();
  return slot;
}
std::shared_ptr<Logger>& InternalSlot() {
  static std::shared_ptr<Logger> slot = std::make_shared<SilentLogger>();
  return slot;
}

}  // namespace

Logger& AppLog() { return *AppSlot(); }
Logger& InternalLog() { return *InternalSlot(); }

void SetLoggers(std::shared_ptr<Logger> app, std::shared_ptr<Logger> internal) {
  AppSlot() = std::move(app);
  InternalSlot() = std::move(internal);
}

std::string MaskUrlCredentials(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  const size_t host_start = scheme + 3;
  size_t authority_end = url.find_first_of("/?#", host_start);
  if (authority_end == std::string_view::npos) authority_end = url.size();
  const size_t at = url.rfind('@', authority_end - 1);
  if (at == std::string_view::npos || at < host_start) return std::string(url);
  std::string masked(url.substr(0, host_start));
  masked += "xxxxx";
  masked += url.substr(at);
  return masked;
}

Field Url(std::string key, std::string_view url) {
  return {std::move(key), MaskUrlCredentials(url)};
}

}  // namespace tf::log
