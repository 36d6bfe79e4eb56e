// The progress line of a batch command on standard error: redrawn in place
// at most four times a second on a terminal, or, asked for with -P where
// standard error is no terminal, written as a plain line every 5 seconds.
// It shares standard error with the console log through log::ConsoleSink,
// which wipes the line before every record. Standard output is never
// touched.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "settings.h"

namespace tf {

namespace log {
class ConsoleSink;
}

enum class ProgressForm { kNone, kRedrawn, kPlain };

/// None in the interactive mode (it has progress replies of its own), with
/// --quiet or with --progress=false; redrawn when standard error is a
/// terminal (`terminal_columns` given); plain with -P anywhere else.
ProgressForm ChooseProgressForm(const Settings& settings, std::optional<int> terminal_columns);

class ProgressMeter {
 public:
  using Describe = std::function<std::string()>;

  /// Shows what `describe` says, called on the meter's own thread at each
  /// tick, in `form` on `sink`; a redrawn line is cut to `columns` - 1.
  ProgressMeter(ProgressForm form, int columns, log::ConsoleSink& sink, Describe describe);
  /// Stops the thread and wipes a redrawn line: nothing of it stays.
  ~ProgressMeter();
  ProgressMeter(const ProgressMeter&) = delete;
  ProgressMeter& operator=(const ProgressMeter&) = delete;

  /// Runs `write` (output for the terminal's other stream, standard
  /// output) with the line wiped and not redrawn until it returns.
  void Quietly(const std::function<void()>& write);

 private:
  void Run();

  const ProgressForm form_;
  const size_t width_;
  log::ConsoleSink& sink_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  ProgressMeter::Describe describe_;
  std::thread thread_;
};

/// A meter for a batch command as the Settings and standard error ask
/// for, or null when no progress is shown.
std::unique_ptr<ProgressMeter> StartProgress(const Settings& settings,
                                             ProgressMeter::Describe describe);

/// Time since construction, for the rates of a progress line.
class Stopwatch {
 public:
  std::chrono::steady_clock::duration Elapsed() const {
    return std::chrono::steady_clock::now() - start_;
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace tf
