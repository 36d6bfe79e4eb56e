#include "internal/download/download_batch.h"

#include "internal/apply/self_replace.h"
#include "internal/download/download_client.h"
#include "internal/download/download_job.h"
#include "internal/download/progress_line.h"
#include "internal/download/request_url.h"
#include "internal/lists/path_keys.h"
#include "log/logger.h"

namespace tf {
namespace {

// Forms every request before anything is transferred; the first key that
// can't be requested fails the whole batch.
Result<std::vector<DownloadJob>> FormJobs(const std::string& base_url,
                                          const std::vector<std::string>& keys,
                                          const std::string& folder, const FileList* expected) {
  std::vector<DownloadJob> jobs;
  jobs.reserve(keys.size());
  for (const std::string& key : keys) {
    const std::string text = base_url + "/" + key;
    auto os_path = ToOSPath(folder, key);
    if (!os_path) return Fail(std::move(os_path.error()));
    auto relative = ToRelativeOSPath(key);
    if (!relative) return Fail(std::move(relative.error()));
    DownloadJob job;
    job.folder = folder;
    job.relative = std::move(*relative);
    if (expected != nullptr) {
      if (auto it = expected->find(key); it != expected->end()) job.expected = it->second;
    }
    if (IsMe(*os_path)) {
      log::InternalLog().Info("selfupdate detected, downloading to .new");
      job.destination = *os_path + ".new";
      job.relative += ".new";
      job.tag = RequestTag{true, job.destination};
      // The new executable takes the running one's permission bits.
      job.keep_mode_of = *os_path;
      // Code that will run is installed only when a digest vouches for it.
      if (!job.expected || job.expected->Hash.empty()) {
        job.refusal = Error{ErrorCode::kRefused, "no digest vouches for the new executable"};
      }
    } else {
      job.destination = std::move(*os_path);
    }
    if (expected != nullptr && !job.expected) {
      // Its body could not be checked against anything.
      job.refusal = Error{ErrorCode::kRefused, "not in the server list"};
    }
    auto url = ParseRequestUrl(text);
    if (!url) return Fail(std::move(url.error()));
    job.url = std::move(url->text);
    job.wire_url = std::move(url->wire);
    job.has_scheme = url->has_scheme;
    jobs.push_back(std::move(job));
  }
  return jobs;
}

}  // namespace

Result<DownloadOutcome> ProcessDownloads(const std::string& base_url,
                                         const std::vector<std::string>& keys,
                                         const std::string& folder, int32_t workers,
                                         bool dry_run, ReplyWriter* replies,
                                         const FileList* expected) {
  auto formed = FormJobs(base_url, keys, folder, expected);
  if (!formed) return Fail(std::move(formed.error()));
  const std::vector<DownloadJob>& jobs = *formed;
  const size_t n = jobs.size();
  log::Logger& log = log::InternalLog();
  log.Info("downloading", {log::Int("filecount", static_cast<int64_t>(n)), log::Url("from", base_url)});

  DownloadOutcome outcome;
  if (dry_run) {
    // Shows what a real run would do: a refused key fails here too.
    for (size_t k = 0; k < n; ++k) {
      const DownloadJob& job = jobs[k];
      if (job.refusal) {
        outcome.failed_keys.push_back(keys[k]);
        log.Error("download failed", {log::Url("url", job.url), log::Err(*job.refusal)});
      } else {
        log.Info("done", {log::Url("url", job.url), log::Float("progress", 100)});
      }
      if (replies != nullptr) {
        replies->Write((job.refusal ? "[X]" : "[F]") + keys[k] + "\n");
        replies->Write("[%]" + std::to_string(k) + "/" + std::to_string(n) + "/0\n");
      }
    }
    return outcome;
  }

  log.Info("starting workers", {log::Int("count", workers)});
  DownloadClient client(jobs, workers);
  size_t completed = 0;
  while (auto index = client.NextStarted()) {
    const TransferResult& result = client.WaitEnded(*index);
    const DownloadJob& job = jobs[*index];
    const std::string& key = keys[*index];
    if (result.error) {
      outcome.failed_keys.push_back(key);
      log.Error("download failed", {log::Url("url", job.url), log::Err(*result.error)});
      if (replies != nullptr) {
        replies->Write("[X]" + key + "\n");
        ++completed;
        replies->Write(ProgressLine(completed, n, result.rate));
      }
      continue;
    }
    ++completed;
    const std::string progress = ProgressLine(completed, n, result.rate);
    log.Info("done", {log::Url("url", job.url), log::Float("progress", result.share * 100),
                      log::Str("info", progress)});
    if (job.tag.IsSelfUpdate) {
      log.Info("selfupdate downloaded, replacing myself");
      (void)ReplaceSelf(job.tag.Destination);
    }
    if (replies != nullptr) {
      replies->Write("[F]" + key + "\n");
      replies->Write(progress);
    }
  }
  return outcome;
}

}  // namespace tf
