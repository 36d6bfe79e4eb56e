// `upd`: brings the folder in step with the server in one run, writing a
// few summary lines instead of protocol replies.
#include <cstdio>
#include <string>
#include <string_view>

#include "batch_commands.h"
#include "help.h"
#include "log/logger.h"
#include "update_run.h"

namespace tf {
namespace {

// Flushed at once: scripts read these lines while the run goes on, and the
// failure line has no line break to push it out.
void Say(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// The update road told as summary lines on standard output; removals and
// downloads report only to the log.
class SummaryLines final : public UpdateReporter {
 public:
  ReplyWriter* Replies() override { return nullptr; }
  void Refused() override {}  // the log says why; the exit status says it failed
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
  SummaryLines summary;
  const UpdateEnd end = runUpdate(settings, ".dr", summary);
  return end == UpdateEnd::kDone ? BatchStatus::kDone : BatchStatus::kFailed;
}

}  // namespace tf
