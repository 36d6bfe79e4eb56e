// Standard error as the console log and the progress line share it. The
// progress line is a status line kept below the records: it is drawn in
// place (a carriage return, no line feed), and wiped before any record is
// written, under the same lock, so a record never lands inside it.
#pragma once

#include <memory>
#include <mutex>
#include <string_view>

#include "log/record_sink.h"

namespace tf::log {

class ConsoleSink final : public RecordSink {
 public:
  /// Wipes a shown status line, then writes the record. The status line
  /// is not drawn again until the next ShowStatus.
  Status Write(std::string_view record) override;

  /// Draws `line` (one line of plain ASCII, narrower than the terminal) in
  /// place of the shown status line. Failures are ignored: the line is
  /// only a view.
  void ShowStatus(std::string_view line);

  /// Wipes a shown status line, leaving the cursor where it began.
  void ClearStatus();

 private:
  // REQUIRES: mutex_ held.
  void Wipe();

  std::mutex mutex_;
  size_t shown_ = 0;  // columns the status line covers; 0: none shown
};

/// The process's standard error, unbuffered. One shared instance, never
/// destroyed; StderrSink() is the same object.
ConsoleSink& ConsoleStderr();

}  // namespace tf::log
