// `upd`: brings the folder in step with the server in one run, writing a
// few summary lines instead of protocol replies.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "batch_commands.h"
#include "help.h"
#include "log/logger.h"
#include "progress_meter.h"
#include "progress_text.h"
#include "update_run.h"

namespace tf {
namespace {

// The update road told as summary lines on standard output; removals and
// downloads report to the log and, as asked, to the progress line.
class SummaryLines final : public UpdateReporter {
 public:
  explicit SummaryLines(const Settings& settings)
      : meter_(StartProgress(settings, [this, phase = Phase{}]() mutable {
          return Describe(phase);
        })) {}

  ReplyWriter* Replies() override { return nullptr; }
  void Refused() override {}  // the log says why; the exit status says it failed
  UpdateCounters* Counters() override { return meter_ ? &counters_ : nullptr; }
  void CompareFailed(const Error& error) override {
    log::AppLog().Error("load and compare failed, exiting", {log::Err(error)});
  }
  void Compared(const ComparedLists& compared, size_t downloads) override {
    Say("Changed/New Files: " + std::to_string(downloads) +
        " , Files Gone: " + std::to_string(compared.keys.gone.size()) +
        " , CurrentFiles: " + std::to_string(compared.local.size()) +
        " , NewFiles: " + std::to_string(compared.server.size()) + "\n");
  }
  void NothingToRemove() override { Say("nothing to remove\n"); }
  void NothingToDownload() override { Say("nothing to download\n"); }
  void DownloadsFailed(const Error& error) override { Say("-- update failed: " + error.message); }
  void Persisting(const std::string& target) override {
    Say("persisting hashlist to " + target + "\n");
  }

 private:
  // When each phase began, for its rate: the meter's thread alone keeps it.
  struct Phase {
    std::optional<Stopwatch> removal;
    std::optional<Stopwatch> download;
  };

  // Removals first, then the downloads once they have begun; nothing
  // before (the lists are still being compared).
  std::string Describe(Phase& phase) const {
    if (counters_.download.files_total.load(std::memory_order_relaxed) > 0) {
      if (!phase.download) phase.download.emplace();
      return DownloadLine(ReadCounters(counters_.download, phase.download->Elapsed()));
    }
    if (counters_.removal.files_total.load(std::memory_order_relaxed) > 0) {
      return RemovalLine(counters_.removal.files_done.load(std::memory_order_relaxed),
                         counters_.removal.files_total.load(std::memory_order_relaxed));
    }
    return {};
  }

  // Flushed at once: scripts read these lines while the run goes on, and
  // the failure line has no line break to push it out. The progress line
  // shares the terminal: it is wiped first.
  void Say(std::string_view text) {
    const auto write = [text] {
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::fflush(stdout);
    };
    if (meter_) {
      meter_->Quietly(write);
    } else {
      write();
    }
  }

  UpdateCounters counters_;
  std::unique_ptr<ProgressMeter> meter_;  // last: it reads counters_ until it ends
};

}  // namespace

BatchStatus upd(const Settings& settings) {
  if (settings.filea.empty() || settings.fileb.empty() || settings.folder.empty() ||
      settings.baseurl.empty()) {
    std::fputs("please set folder (-f) , infilea (-a) , infileb (-b) , and baseurl (-u)\n",
               stderr);
    printHelp();
    return BatchStatus::kUsage;
  }
  SummaryLines summary(settings);
  const UpdateEnd end = runUpdate(settings, ".dr", summary);
  return end == UpdateEnd::kDone ? BatchStatus::kDone : BatchStatus::kFailed;
}

}  // namespace tf
