/*
 * Runs a thread that asks a callback for a line at a fixed interval and hands it to the console
 * sink, redrawn in place or as plain lines. StartProgress picks the form and gives null when
 * nothing is to be shown. One mutex covers the stop flag, the drawing and the writes made through
 * Quietly, so the callback runs with that lock held and must not call Quietly itself.
 */
#include "progress_meter.h"

#include "log/console_sink.h"
#include "platform/terminal.h"

namespace tf {
namespace {

using namespace std::chrono_literals;

// At most four redraws a second; a plain line for a log file or a CI job
// only as often as a reader would look.
constexpr auto kRedrawEvery = 250ms;
constexpr auto kPlainEvery = 5s;

}  // namespace

ProgressForm ChooseProgressForm(const Settings& settings, std::optional<int> terminal_columns) {
  if (settings.interactive || settings.quiet || settings.progress == false) {
    return ProgressForm::kNone;
  }
  if (terminal_columns) return ProgressForm::kRedrawn;
  return settings.progress == true ? ProgressForm::kPlain : ProgressForm::kNone;
}

ProgressMeter::ProgressMeter(ProgressForm form, int columns, log::ConsoleSink& sink,
                             ProgressMeter::Describe describe)
    : form_(form),
      width_(columns > 1 ? static_cast<size_t>(columns - 1) : 79),
      sink_(sink),
      describe_(std::move(describe)) {
  // Started in the body, once every member that Run reads has been built.
  if (form_ != ProgressForm::kNone) thread_ = std::thread([this] { Run(); });
}

ProgressMeter::~ProgressMeter() {
  {
    // Setting the flag under the lock keeps Run from missing the wake-up between testing it and
    // going to sleep.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  // Wiped after the join, when no tick can draw the line again.
  if (form_ == ProgressForm::kRedrawn) sink_.ClearStatus();
}

void ProgressMeter::Quietly(const std::function<void()>& write) {
  // The drawing thread holds the same lock while it draws.
  std::lock_guard lock(mutex_);
  if (form_ == ProgressForm::kRedrawn) sink_.ClearStatus();
  write();
}

void ProgressMeter::Run() {
  const auto every = form_ == ProgressForm::kRedrawn
                         ? std::chrono::steady_clock::duration(kRedrawEvery)
                         : std::chrono::steady_clock::duration(kPlainEvery);
  std::unique_lock lock(mutex_);
  // The first line comes one full interval after the start, so work that ends sooner shows none.
  while (!wake_.wait_for(lock, every, [this] { return stopping_; })) {
    std::string line = describe_ ? describe_() : std::string();
    if (line.empty()) continue;
    if (form_ == ProgressForm::kRedrawn) {
      if (line.size() > width_) line.resize(width_);
      sink_.ShowStatus(line);
    } else {
      line += '\n';
      (void)sink_.Write(line);
    }
  }
}

std::unique_ptr<ProgressMeter> StartProgress(const Settings& settings,
                                             ProgressMeter::Describe describe) {
  const std::optional<int> columns = platform::StderrTerminalColumns();
  const ProgressForm form = ChooseProgressForm(settings, columns);
  if (form == ProgressForm::kNone) return nullptr;
  return std::make_unique<ProgressMeter>(form, columns.value_or(80), log::ConsoleStderr(),
                                         std::move(describe));
}

}  // namespace tf
