#include "internal/download/delta_download.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "internal/delta/block_index.h"
#include "internal/delta/block_index_folder.h"
#include "internal/delta/byte_ranges_body.h"
#include "internal/delta/delta_assembly.h"
#include "internal/delta/delta_plan.h"
#include "internal/delta/range_plan.h"
#include "internal/digest/file_probe.h"
#include "internal/digest/md5_streams.h"
#include "internal/download/request_url.h"
#include "internal/http/http_get.h"
#include "log/logger.h"
#include "platform/atomic_file.h"
#include "platform/beneath.h"
#include "platform/fs.h"
#include "platform/random_access_file.h"

namespace tf {
namespace {

bool IsHttpUrl(std::string_view source) {
  return source.starts_with("http://") || source.starts_with("https://");
}

/// The index body, refused as soon as it passes what its file allows.
Result<std::string> LoadIndexBody(const std::string& source, int64_t listed_size,
                                  const http::RetryPolicy& retry) {
  const size_t limit = static_cast<size_t>(listed_size / 100 + 64 * 1024);
  const Error too_large{ErrorCode::kRefused, "block index larger than its file allows"};
  if (!IsHttpUrl(source)) {
    auto body = platform::ReadSmallFile(source, limit);
    if (!body) return Fail(body.error().code == ErrorCode::kCorrupt ? too_large : std::move(body.error()));
    return body;
  }
  std::string body;
  TF_TRY(http::HttpGetTo(
      source,
      [&](std::string_view piece) -> Status {
        if (body.size() + piece.size() > limit) return Fail(too_large);
        body.append(piece);
        return {};
      },
      nullptr, retry, [&] { body.clear(); }));
  return body;
}

/// The missing ranges that start at or after `from`, cut to begin there.
std::vector<delta::ByteRange> RangesFrom(const std::vector<delta::ByteRange>& ranges, int64_t from) {
  std::vector<delta::ByteRange> left;
  for (delta::ByteRange range : ranges) {
    if (range.end <= from) continue;
    range.start = std::max(range.start, from);
    left.push_back(range);
  }
  return left;
}

}  // namespace

Result<std::string> BlockIndexSource(const std::string& list_source, std::string_view key) {
  if (!IsHttpUrl(list_source)) return delta::BlockIndexPath(list_source, key);
  const size_t query = list_source.find('?');
  std::string path = list_source.substr(0, query);
  // "http://host:port" has an empty path: the folder of indexes is "/.blocks".
  const size_t authority = path.find("//") + 2;
  if (path.find('/', authority) == std::string::npos) path += '/';
  auto url = ParseRequestUrl(path + ".blocks/" + std::string(key) + ".blk");
  if (!url) return Fail(std::move(url.error()));
  std::string wire = std::move(url->wire);
  if (query != std::string::npos) wire += list_source.substr(query);
  return wire;
}

bool DeltaWorthTrying(const DownloadJob& job) {
  return !job.refusal && !job.tag.IsSelfUpdate && job.expected && !job.expected->Hash.empty() &&
         job.expected->Size >= delta::kMinIndexedFileSize && job.relative != ".";
}

Result<DeltaOutcome> DownloadByDelta(const DownloadJob& job, const std::string& index_source,
                                     const http::RetryPolicy& retry) {
  const FileEntry& expected = *job.expected;
  // The old copy is reached as a download's destination is: below the
  // folder, through no link.
  TF_TRY_ASSIGN(auto root, platform::BeneathRoot::Open(job.folder, false, 0));
  TF_TRY_ASSIGN(auto entry, root.Entry(job.relative, false, 0));
  TF_TRY_ASSIGN(const auto status, platform::StatEntry(entry, false));
  if (status.type != platform::FileType::kRegular) {
    return Fail(ErrorCode::kNotFound, "no old copy to start from");
  }
  TF_TRY_ASSIGN(const std::string body, LoadIndexBody(index_source, expected.Size, retry));
  const ProbeFolder probe_folder(job.folder);
  TF_TRY_ASSIGN(const delta::DeltaPlan plan,
                delta::PlanDelta(body, expected,
                                 ProbeTarget{job.destination, &probe_folder, job.relative.c_str()}));
  if (plan.reused == 0) return Fail(ErrorCode::kOther, "the old copy holds no block of the new file");

  TF_TRY_ASSIGN(const intptr_t handle,
                platform::OpenRegularFileBeneath(root, job.relative, job.destination));
  // Closed before the new file is renamed over it: Windows renames over no
  // file that is still open.
  std::optional<platform::RandomAccessFile> old_file(
      platform::RandomAccessFile::Adopt(job.destination, handle));
  // Where the new copy gets a name (at the latest right before it is put
  // in place), the progress record names it first, so a kill leaves
  // nothing the next run can't find and clean; the landing ends it.
  struct RecordedTemp {
    ProgressSink* progress;
    std::string path;
    bool landed = false;
    ~RecordedTemp() {
      if (progress != nullptr && !path.empty() && !landed) progress->PartialEnded(path);
    }
  } recorded{job.expected ? job.progress : nullptr, "", false};
  platform::AtomicWriteOptions options;
  options.durable = false;
  options.mode = status.mode;
  if (recorded.progress != nullptr) {
    options.before_naming = [&recorded, &job](const std::string& path) -> Status {
      TF_TRY(recorded.progress->PartialStarted(job.key, *job.expected, path, ""));
      recorded.path = path;
      return {};
    };
  }
  TF_TRY_ASSIGN(auto temp_file, platform::AtomicFileWriter::Create(entry, std::move(options)));

  DeltaOutcome outcome;
  outcome.reused = plan.reused;
  Md5State md5;
  delta::DeltaAssembler assembler(plan, *old_file, [&](std::span<const std::byte> bytes) -> Status {
    Md5Update(md5, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return temp_file.Write(bytes.data(), bytes.size());
  });
  const auto on_bytes = [&](int64_t offset, std::span<const std::byte> bytes) -> Status {
    outcome.fetched += static_cast<int64_t>(bytes.size());
    return assembler.Fetched(offset, bytes);
  };

  const std::vector<delta::ByteRange> missing = delta::MissingRanges(plan.index, plan.sources);
  bool multipart = true;  // until the server shows it sends one range an answer
  auto requests = delta::PlanRequests(missing, multipart);
  int32_t continuations_left = retry.retries;
  for (size_t i = 0; i < requests.size(); ++i) {
    std::optional<delta::RangeBodyReader> reader;
    http::GetOptions options;
    options.headers.push_back("Range: " + delta::RangeHeaderValue(requests[i]));
    options.on_answer = [&](long answer, const auto& header) -> Status {
      if (answer == 200) return Fail(ErrorCode::kRefused, "the server ignores byte ranges");
      if (answer != 206) return Fail(ErrorCode::kNetwork, http::kNoSuchFile);
      reader.emplace(header("Content-Type").value_or(""), header("Content-Range").value_or(""), on_bytes);
      return {};
    };
    const int64_t fetched_before = outcome.fetched;
    // No restart inside the transfer: bytes already put together can't be
    // taken back. A body cut after its first bytes is continued below
    // instead, from the first byte not yet put together.
    Status got = http::HttpGetTo(
        job.wire_url, [&](std::string_view piece) { return reader->Feed(piece); }, options, nullptr,
        retry);
    ++outcome.requests;
    if (got && !reader) got = Fail(ErrorCode::kNetwork, "range answer without a body");
    if (got) got = reader->Finish();
    const bool cut = !got && got.error().code == ErrorCode::kNetwork && outcome.fetched > fetched_before;
    if (!got && (!cut || continuations_left == 0 || outcome.requests >= delta::kMaxRequestsPerFile)) {
      return Fail(std::move(got.error()));
    }
    if (cut) {
      --continuations_left;
      log::InternalLog().Warn("retrying download",
                              {log::Url("url", job.wire_url),
                               log::Int("attempt", retry.retries - continuations_left + 1),
                               log::Str("reason", log::MaskUrlCredentialsInText(got.error().message)),
                               log::Int("wait", 0)});
    } else if (requests[i].size() > 1 && !reader->multipart()) {
      // One part for several ranges: this server sends one range an answer.
      multipart = false;
    } else {
      continue;
    }
    if (outcome.requests >= delta::kMaxRequestsPerFile) break;
    // The ranges not put together yet, asked for again from where the
    // assembly stands.
    requests = delta::PlanRequests(RangesFrom(missing, assembler.written()), multipart,
                                   delta::kMaxRequestsPerFile - outcome.requests);
    i = static_cast<size_t>(-1);
  }
  TF_TRY(assembler.Finish());
  if (Md5FinishHex(md5) != expected.Hash.view()) {
    return Fail(ErrorCode::kCorrupt, "the file put together does not match the list");
  }
  old_file.reset();
  TF_TRY(temp_file.Commit());
  if (recorded.progress != nullptr) {
    recorded.progress->Landed(job.key, expected, job.destination, recorded.path);
    recorded.landed = true;
  }
  return outcome;
}

std::vector<std::optional<Result<DeltaOutcome>>> DownloadByDeltas(
    const std::vector<DownloadJob>& jobs, const std::vector<std::string>& keys,
    const std::string& list_source, int32_t workers, const http::RetryPolicy& retry) {
  std::vector<std::optional<Result<DeltaOutcome>>> outcomes(jobs.size());
  std::vector<size_t> wanted;
  for (size_t i = 0; i < jobs.size(); ++i) {
    if (DeltaWorthTrying(jobs[i])) wanted.push_back(i);
  }
  std::atomic<size_t> next = 0;
  const auto work = [&] {
    for (size_t taken; (taken = next++) < wanted.size();) {
      const size_t i = wanted[taken];
      auto source = BlockIndexSource(list_source, keys[i]);
      outcomes[i] = source ? DownloadByDelta(jobs[i], *source, retry)
                           : Result<DeltaOutcome>(Fail(std::move(source.error())));
    }
  };
  const size_t threads =
      std::min(wanted.size(), workers < 1 ? wanted.size() : static_cast<size_t>(workers));
  std::vector<std::thread> running;
  for (size_t t = 0; t < threads; ++t) running.emplace_back(work);
  for (std::thread& thread : running) thread.join();
  return outcomes;
}

}  // namespace tf
