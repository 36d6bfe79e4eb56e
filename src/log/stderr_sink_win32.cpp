/*
 * Sends log records to the standard error handle with WriteFile, through one process-wide sink
 * whose mutex is held until the record is out or a write fails.
 */
#include <windows.h>

#include <mutex>

#include "log/record_sink.h"

namespace tf::log {
namespace {

class StderrSinkWin32 final : public RecordSink {
 public:
  Status Write(std::string_view record) override {
    std::lock_guard lock(mutex_);
    const HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
    while (!record.empty()) {
      DWORD written = 0;
      if (!::WriteFile(handle, record.data(), static_cast<DWORD>(record.size()), &written,
                       nullptr)) {
        return Fail(ErrorCode::kIo,
                    "write standard error: error " + std::to_string(::GetLastError()));
      }
      // WriteFile may report fewer bytes than asked; the loop goes on with the rest. An empty
      // record succeeds without a call.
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
  static auto* sink = new std::shared_ptr<RecordSink>(std::make_shared<StderrSinkWin32>());
  return *sink;
}

}  // namespace tf::log
