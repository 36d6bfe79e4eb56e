/*
 * Turns keys into download jobs, runs them and tells the log and the reply stream how each key
 * ended. Forming comes first and splits the keys: one whose paths or URL fail gets an error and no
 * job, the others get a job that may itself carry a refusal. A dry run then walks the keys in
 * order without a client. A real run hands the jobs to a DownloadClient, reports the keys without
 * a job, then reports the transfers in the order they started, waiting for each to end.
 */
#include "internal/download/download_batch.h"

#include <optional>

#include "internal/apply/self_replace.h"
#include "internal/download/download_client.h"
#include "internal/download/download_job.h"
#include "internal/download/progress_line.h"
#include "internal/download/request_url.h"
#include "internal/lists/path_keys.h"
#include "log/logger.h"

namespace tf {
namespace {

// The requests of a batch, formed before anything is transferred. A key
// that can't be requested fails alone, like a failed transfer: one broken
// or hostile entry must not keep every other file from arriving.
struct FormedJobs {
  // Refused keys leave no gap here, so a job's index can differ from its key's: for three keys
  // with the second refused, key_of is {0, 2}.
  std::vector<DownloadJob> jobs;
  std::vector<size_t> key_of;                  // per job, its index in the keys
  std::vector<std::optional<Error>> refusals;  // per key: why it has no job
};

// Returns an error only when a path or the URL can't be formed. A job with `refusal` set still
// goes to the client, which fails it without a request and hands it out among the started ones.
Result<DownloadJob> FormJob(const std::string& base_url, const std::string& key,
                            const std::string& folder, const FileList* expected) {
  auto os_path = ToOSPath(folder, key);
  if (!os_path) return Fail(std::move(os_path.error()));
  auto relative = ToRelativeOSPath(key);
  if (!relative) return Fail(std::move(relative.error()));
  auto url = ParseRequestUrl(base_url + "/" + key);
  if (!url) return Fail(std::move(url.error()));
  DownloadJob job;
  job.folder = folder;
  job.relative = std::move(*relative);
  if (expected != nullptr) {
    if (auto it = expected->find(key); it != expected->end()) job.expected = it->second;
  }
  // The running executable is swapped later by ReplaceSelf, so both the destination and the
  // relative path get the suffix.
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
  // Runs after the self-update check too, so a missing list entry overwrites the digest refusal
  // with this one.
  if (expected != nullptr && !job.expected) {
    // Its body could not be checked against anything.
    job.refusal = Error{ErrorCode::kRefused, "not in the server list"};
  }
  // `url` goes to the log lines, `wire_url` to curl.
  job.url = std::move(url->text);
  job.wire_url = std::move(url->wire);
  job.has_scheme = url->has_scheme;
  return job;
}

FormedJobs FormJobs(const std::string& base_url, const std::vector<std::string>& keys,
                    const std::string& folder, const FileList* expected) {
  FormedJobs formed;
  formed.jobs.reserve(keys.size());
  formed.refusals.resize(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    auto job = FormJob(base_url, keys[i], folder, expected);
    if (!job) {
      formed.refusals[i] = std::move(job.error());
      continue;
    }
    formed.jobs.push_back(std::move(*job));
    formed.key_of.push_back(i);
  }
  return formed;
}

}  // namespace

Result<DownloadOutcome> ProcessDownloads(const std::string& base_url,
                                         const std::vector<std::string>& keys,
                                         const std::string& folder, int32_t workers,
                                         bool dry_run, ReplyWriter* replies,
                                         const FileList* expected,
                                         const http::RetryPolicy& retry) {
  // The client keeps pointers into these jobs, so they are declared before it and outlive its
  // thread.
  const FormedJobs formed = FormJobs(base_url, keys, folder, expected);
  const std::vector<DownloadJob>& jobs = formed.jobs;
  const size_t n = keys.size();
  log::Logger& log = log::InternalLog();
  log.Info("downloading", {log::Int("filecount", static_cast<int64_t>(n)), log::Url("from", base_url)});

  DownloadOutcome outcome;
  const auto report_refusal = [&](size_t i) {
    outcome.failed_keys.push_back(keys[i]);
    log.Error("download failed", {log::Str("key", keys[i]), log::Err(formed.refusals[i])});
    if (replies != nullptr) replies->Write("[X]" + keys[i] + "\n");
  };
  if (dry_run) {
    // Shows what a real run would do: a refused key fails here too.
    for (size_t k = 0, next_job = 0; k < n; ++k) {
      // next_job advances only for keys that have a job: with key 0 of 3 refused, keys 1 and 2
      // read jobs 0 and 1.
      if (formed.refusals[k]) {
        report_refusal(k);
      } else if (const DownloadJob& job = jobs[next_job++]; job.refusal) {
        outcome.failed_keys.push_back(keys[k]);
        log.Error("download failed", {log::Url("url", job.url), log::Err(*job.refusal)});
        if (replies != nullptr) replies->Write("[X]" + keys[k] + "\n");
      } else {
        log.Info("done", {log::Url("url", job.url), log::Float("progress", 100)});
        if (replies != nullptr) replies->Write("[F]" + keys[k] + "\n");
      }
      if (replies != nullptr) {
        replies->Write("[%]" + std::to_string(k) + "/" + std::to_string(n) + "/0\n");
      }
    }
    return outcome;
  }

  log.Info("starting workers", {log::Int("count", workers)});
  // The callback runs on this thread, inside NextStarted or WaitEnded. notice.index counts jobs,
  // hence key_of, and notice.attempt is already the coming attempt: 2 for the first retry.
  DownloadClient client(jobs, workers, retry, [&](const RetryNotice& notice) {
    log.Warn("retrying download",
             {log::Str("key", keys[formed.key_of[notice.index]]),
              log::Int("attempt", notice.attempt),
              log::Str("reason", log::MaskUrlCredentialsInText(notice.reason)),
              log::Int("wait", notice.wait.count())});
  });
  size_t completed = 0;
  // Transfers may already be running by now. The client doesn't know the keys without a job, so
  // the loop below would never report them.
  for (size_t i = 0; i < n; ++i) {
    if (!formed.refusals[i]) continue;
    report_refusal(i);
    if (replies != nullptr) replies->Write(ProgressLine(++completed, n, 0));
  }
  // A slow early transfer delays the report of later ones that have already ended, but not the
  // transfers themselves.
  while (auto index = client.NextStarted()) {
    const TransferResult& result = client.WaitEnded(*index);
    const DownloadJob& job = jobs[*index];
    const std::string& key = keys[formed.key_of[*index]];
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
    // Reached only once the transfer has ended without an error; a self-update lacking a digest
    // carries a refusal and took the branch above.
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
