#include <errno.h>
#include <unistd.h>

#include <mutex>

#include "log/record_sink.h"
#include "platform/fs.h"

namespace tf::log {
namespace {

class StderrSinkPosix final : public RecordSink {
 public:
  Status Write(std::string_view record) override {
    std::lock_guard lock(mutex_);
    // One write call normally takes the whole record; the loop only
    // finishes what a signal or a full pipe cut short.
    while (!record.empty()) {
      const ssize_t n = ::write(STDERR_FILENO, record.data(), record.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail(platform::OsError("write", "standard error", errno));
      }
      record.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }

 private:
  std::mutex mutex_;
};

}  // namespace

std::shared_ptr<RecordSink> StderrSink() {
  // Never destroyed: records may still be written while the process exits.
  static auto* sink = new std::shared_ptr<RecordSink>(std::make_shared<StderrSinkPosix>());
  return *sink;
}

}  // namespace tf::log
