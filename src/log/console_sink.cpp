#include "log/console_sink.h"

#include <algorithm>
#include <string>

#include "log/stderr_sink_os.h"

namespace tf::log {
namespace {

// One write call normally takes all of it; the loop only finishes what a
// signal or a full pipe cut short.
Status WriteStandardError(std::string_view bytes) {
  while (!bytes.empty()) {
    TF_TRY_ASSIGN(const size_t written, WriteSomeToStderr(bytes));
    bytes.remove_prefix(written);
  }
  return {};
}

}  // namespace

// Plain carriage returns and spaces rather than terminal escapes: a
// Windows console without VT mode draws them the same way.
void ConsoleSink::Wipe() {
  if (shown_ == 0) return;
  std::string wipe = "\r";
  wipe.append(shown_, ' ');
  wipe += '\r';
  (void)WriteStandardError(wipe);
  shown_ = 0;
}

Status ConsoleSink::Write(std::string_view record) {
  std::lock_guard lock(mutex_);
  Wipe();
  return WriteStandardError(record);
}

void ConsoleSink::ShowStatus(std::string_view line) {
  std::lock_guard lock(mutex_);
  std::string draw = "\r";
  draw += line;
  // Cover what is left of a longer line before.
  if (shown_ > line.size()) draw.append(shown_ - line.size(), ' ');
  (void)WriteStandardError(draw);
  shown_ = std::max(shown_, line.size());
}

void ConsoleSink::ClearStatus() {
  std::lock_guard lock(mutex_);
  Wipe();
}

ConsoleSink& ConsoleStderr() {
  // Never destroyed: records may still be written while the process exits.
  static auto* sink = new std::shared_ptr<ConsoleSink>(std::make_shared<ConsoleSink>());
  return **sink;
}

std::shared_ptr<RecordSink> StderrSink() {
  static auto* sink = new std::shared_ptr<RecordSink>(
      std::shared_ptr<ConsoleSink>(std::shared_ptr<ConsoleSink>{}, &ConsoleStderr()));
  return *sink;
}

}  // namespace tf::log
