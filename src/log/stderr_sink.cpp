#include <mutex>

#include "log/record_sink.h"
#include "log/stderr_sink_os.h"

namespace tf::log {
namespace {

class StandardErrorSink final : public RecordSink {
 public:
  Status Write(std::string_view record) override {
    std::lock_guard lock(mutex_);
    // One write call normally takes the whole record; the loop only
    // finishes what a signal or a full pipe cut short.
    while (!record.empty()) {
      TF_TRY_ASSIGN(const size_t written, WriteSomeToStderr(record));
      record.remove_prefix(written);
    }
    return {};
  }

 private:
  std::mutex mutex_;
};

}  // namespace

std::shared_ptr<RecordSink> StderrSink() {
  // Never destroyed: records may still be written while the process exits.
  static auto* sink = new std::shared_ptr<RecordSink>(std::make_shared<StandardErrorSink>());
  return *sink;
}

}  // namespace tf::log
