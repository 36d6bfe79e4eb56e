// The log file writer of the file logger: appends records to one file,
// renames it to a timestamped backup when the next record would make it
// too big, and removes old backups in a background task.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "log/log_backups.h"
#include "log/log_file.h"
#include "log/record_sink.h"
#include "log/time_format.h"

namespace tf::log {

struct RotatingWriterOptions {
  std::string filename;  // used as given, relative to the working directory
  int64_t max_size = 10 * 1024 * 1024;
  BackupLimits backups{3, std::chrono::hours(3 * 24)};
  /// Clock for backup names and the age limit; called from the writer's
  /// and the clean-up thread, so it must be safe for concurrent use.
  NowFunction now = [] { return std::chrono::system_clock::now(); };
};

class RotatingWriter;
void WaitForCleanupForTesting(RotatingWriter& writer);

class RotatingWriter final : public RecordSink {
 public:
  /// Opens nothing yet: the file is opened at the first record.
  explicit RotatingWriter(RotatingWriterOptions options);
  ~RotatingWriter() override;
  RotatingWriter(const RotatingWriter&) = delete;
  RotatingWriter& operator=(const RotatingWriter&) = delete;

  /// Appends `record` with one write, rotating first when it would not
  /// fit. A failure loses the record only; the next write tries again.
  Status Write(std::string_view record) override;

 private:
  friend void WaitForCleanupForTesting(RotatingWriter& writer);

  [[nodiscard]] Status OpenExistingOrNew(int64_t record_length);
  [[nodiscard]] Status Rotate();
  [[nodiscard]] Status OpenNew();
  void RequestCleanup();
  void CleanupLoop();

  const RotatingWriterOptions options_;

  std::mutex mutex_;  // guards the file and its size
  LogFile file_;
  int64_t size_ = 0;

  // One clean-up runs at a time; one more request may wait, later ones
  // are dropped (the waiting one will see their backups anyway).
  std::mutex cleanup_mutex_;
  std::condition_variable cleanup_changed_;
  bool cleanup_waiting_ = false;
  bool cleanup_running_ = false;
  bool stopping_ = false;
  std::thread cleanup_thread_;
};

}  // namespace tf::log
