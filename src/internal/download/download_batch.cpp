#include "internal/download/download_batch.h"

#include <chrono>
#include <optional>

#include "base/alongside.h"
#include "internal/apply/self_replace.h"
#include "internal/download/delta_download.h"
#include "internal/download/download_client.h"
#include "internal/download/download_job.h"
#include "internal/download/progress_line.h"
#include "internal/download/request_url.h"
#include "internal/lists/path_keys.h"
#include "log/logger.h"
#include "platform/path_limits.h"

namespace tf {
namespace {

// The job for `key`. One that can't be requested carries its refusal, and
// nothing else when not even a URL could be formed.
DownloadJob FormJob(const std::string& base_url, const std::string& key,
                    const std::string& folder, const FileList* expected) {
  DownloadJob job;
  auto os_path = ToOSPath(folder, key);
  if (!os_path) {
    job.refusal = std::move(os_path.error());
    return job;
  }
  auto relative = ToRelativeOSPath(key);
  if (!relative) {
    job.refusal = std::move(relative.error());
    return job;
  }
  auto url = ParseRequestUrl(base_url + "/" + key);
  if (!url) {
    job.refusal = std::move(url.error());
    return job;
  }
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
  // A path the system can't hold fails before any folder of it is made,
  // and before its request goes out.
  if (auto fits = platform::CheckPathFits(job.destination); !fits && !job.refusal) {
    job.refusal = std::move(fits.error());
  }
  if (!url->has_scheme && !job.refusal) {
    // No transfer could reach anything: the text names no protocol.
    job.refusal = Error{ErrorCode::kNetwork, "unsupported protocol scheme \"\""};
  }
  job.url = std::move(url->text);
  job.wire_url = std::move(url->wire);
  return job;
}

// The requests of a batch, formed before anything is transferred: one job
// per key, in key order. A key that can't be requested fails alone, like a
// failed transfer: one broken or hostile entry must not keep every other
// file from arriving.
std::vector<DownloadJob> FormJobs(const std::string& base_url,
                                  const std::vector<std::string>& keys,
                                  const std::string& folder, const FileList* expected) {
  std::vector<DownloadJob> jobs;
  jobs.reserve(keys.size());
  for (const std::string& key : keys) jobs.push_back(FormJob(base_url, key, folder, expected));
  return jobs;
}

// The work ahead: every key, at its listed size where the list has one.
void CountWork(const std::vector<std::string>& keys, const FileList* expected,
               WorkCounters& progress) {
  int64_t bytes = 0;
  for (const auto& key : keys) {
    if (expected == nullptr) break;
    if (const auto it = expected->find(key); it != expected->end()) bytes += it->second.Size;
  }
  progress.files_total = static_cast<int64_t>(keys.size());
  progress.bytes_total = bytes;
  progress.totals_known = true;
}

}  // namespace

Result<DownloadOutcome> ProcessDownloads(const std::string& base_url,
                                         const std::vector<std::string>& keys,
                                         const std::string& folder, int32_t workers,
                                         bool dry_run, ReplyWriter* replies,
                                         const FileList* expected,
                                         const http::RetryPolicy& retry,
                                         const std::string& list_source,
                                         WorkCounters* progress, ProgressSink* recorder) {
  std::vector<DownloadJob> jobs = FormJobs(base_url, keys, folder, expected);
  for (size_t i = 0; i < jobs.size(); ++i) {
    DownloadJob& job = jobs[i];
    job.key = keys[i];
    job.progress = recorder;
    if (recorder != nullptr && !job.refusal && !dry_run && job.expected && !job.tag.IsSelfUpdate) {
      job.resume = recorder->ResumeFor(job.key, *job.expected);
    }
  }
  const size_t n = keys.size();
  log::Logger& log = log::InternalLog();
  log.Info("downloading", {log::Int("filecount", static_cast<int64_t>(n)), log::Url("from", base_url)});

  if (progress != nullptr) CountWork(keys, expected, *progress);
  DownloadOutcome outcome;
  // The one way a key that can't be requested is told, in a dry run and a
  // real run alike: named by its URL when it has one, else by its key.
  const auto report_refusal = [&](size_t k) {
    const DownloadJob& job = jobs[k];
    outcome.failed_keys.push_back(keys[k]);
    log.Error("download failed", {job.url.empty() ? log::Str("key", keys[k])
                                                  : log::Url("url", job.url),
                                  log::Err(job.refusal)});
    if (replies != nullptr) replies->Write("[X]" + keys[k] + "\n");
    if (progress != nullptr && !dry_run) progress->AddDone(1, 0);
  };
  if (dry_run) {
    if (progress != nullptr) progress->AddDone(static_cast<int64_t>(n), 0);
    // Shows what a real run would do, each key at its place in the order.
    for (size_t k = 0; k < n; ++k) {
      const DownloadJob& job = jobs[k];
      if (job.refusal) {
        report_refusal(k);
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

  size_t completed = 0;
  // Three groups: keys that can't be requested (told at once), changed
  // files that their old copy and a block index may bring up to date (by
  // delta, beside the whole downloads, so large deltas keep no small file
  // waiting) and the rest (whole). What a delta could not serve is fetched
  // whole once both are over. Each job moves to its group before any
  // thread looks at it.
  std::vector<DownloadJob> whole;
  std::vector<size_t> whole_key_of;  // per job, its index in the keys
  std::vector<DownloadJob> deltas;
  std::vector<std::string> delta_keys;
  std::vector<size_t> delta_key_of;
  for (size_t k = 0; k < n; ++k) {
    if (jobs[k].refusal) continue;
    if (!list_source.empty() && DeltaWorthTrying(jobs[k])) {
      deltas.push_back(std::move(jobs[k]));
      delta_keys.push_back(keys[k]);
      delta_key_of.push_back(k);
    } else {
      whole.push_back(std::move(jobs[k]));
      whole_key_of.push_back(k);
    }
  }
  const auto started = std::chrono::steady_clock::now();
  auto delta_outcomes = RunAlongside(
      [&] { return DownloadByDeltas(deltas, delta_keys, list_source, workers, retry); },
      !deltas.empty());

  // Reports every transfer of `requests` as it ends; `key_of` holds each
  // one's index in the keys.
  const auto fetch_whole = [&](const std::vector<DownloadJob>& requests,
                               const std::vector<size_t>& key_of) {
    log.Info("starting workers", {log::Int("count", workers)});
    DownloadClient client(requests, workers, retry, [&](const RetryNotice& notice) {
      log.Warn("retrying download",
               {log::Str("key", keys[key_of[notice.index]]),
                log::Int("attempt", notice.attempt),
                log::Str("reason", log::MaskUrlCredentialsInText(notice.reason)),
                log::Int("wait", notice.wait.count())});
    }, progress);
    while (auto index = client.NextStarted()) {
      const TransferResult& result = client.WaitEnded(*index);
      const DownloadJob& job = requests[*index];
      const std::string& key = keys[key_of[*index]];
      if (progress != nullptr) progress->AddDone(1, 0);  // its bytes counted as they came
      if (result.error) {
        outcome.failed_keys.push_back(key);
        log.Error("download failed",
                  {log::Url("url", job.url), log::Err(*result.error), log::Holders(*result.error)});
        if (replies != nullptr) {
          replies->Write("[X]" + key + "\n");
          ++completed;
          replies->Write(ProgressLine(completed, n, result.rate));
        }
        continue;
      }
      ++completed;
      const std::string line = ProgressLine(completed, n, result.rate);
      log.Info("done", {log::Url("url", job.url), log::Float("progress", result.share * 100),
                        log::Str("info", line)});
      if (job.tag.IsSelfUpdate) {
        log.Info("selfupdate downloaded, replacing myself");
        (void)ReplaceSelf(job.tag.Destination);
      }
      if (replies != nullptr) {
        replies->Write("[F]" + key + "\n");
        replies->Write(line);
      }
    }
  };

  // Refused keys are told before any transfer ends: nothing waits on them.
  for (size_t k = 0; k < n; ++k) {
    if (!jobs[k].refusal) continue;
    report_refusal(k);
    if (replies != nullptr) replies->Write(ProgressLine(++completed, n, 0));
  }
  fetch_whole(whole, whole_key_of);

  const auto by_delta = delta_outcomes.get();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::vector<DownloadJob> fallback;
  std::vector<size_t> fallback_key_of;
  for (size_t d = 0; d < deltas.size(); ++d) {
    const size_t k = delta_key_of[d];
    if (!by_delta[d] || !*by_delta[d]) {
      if (by_delta[d]) {
        log.Info("delta download not used", {log::Str("key", keys[k]), log::Err(by_delta[d]->error())});
      }
      fallback.push_back(std::move(deltas[d]));
      fallback_key_of.push_back(k);
      continue;
    }
    const DeltaOutcome& delta = **by_delta[d];
    ++completed;
    if (progress != nullptr) {
      // What the old copy gave was never received: it leaves the total.
      progress->bytes_total.fetch_sub(delta.reused, std::memory_order_relaxed);
      progress->AddDone(1, delta.fetched);
    }
    const std::string line =
        ProgressLine(completed, n, seconds > 0 ? static_cast<double>(delta.fetched) / seconds : 0);
    log.Info("delta download", {log::Str("key", keys[k]), log::Int("reused", delta.reused),
                                log::Int("fetched", delta.fetched)});
    log.Info("done", {log::Url("url", deltas[d].url), log::Float("progress", 100),
                      log::Str("info", line)});
    if (replies != nullptr) {
      replies->Write("[F]" + keys[k] + "\n");
      replies->Write(line);
    }
  }
  if (!fallback.empty()) fetch_whole(fallback, fallback_key_of);
  return outcome;
}

}  // namespace tf
