#include "internal/tree/hashing_jobs.h"

#include <mutex>
#include <vector>

namespace tf {
namespace {

// As many files as the vector lanes hash at once.
constexpr size_t kSideBySide = 16;

ProbeTarget TargetOf(const HashJob& job, const ProbeFolder& folder) {
  return ProbeTarget{job.path, &folder, job.relative.c_str()};
}

// One thread's share: `first` and what `take` gives after it, a batch at
// a time, each hashed side by side.
void HashSideBySide(HashJob first, const ProbeFolder& folder, const HashJobSource& take,
                    const HashJobDone& done) {
  std::vector<HashJob> jobs;
  std::vector<ProbeTarget> targets;
  std::vector<Result<HashedFile>> hashed;
  std::optional<HashJob> job = std::move(first);
  while (job) {
    jobs.clear();
    for (; job && jobs.size() < kSideBySide; job = take()) jobs.push_back(std::move(*job));
    targets.clear();
    for (const HashJob& each : jobs) targets.push_back(TargetOf(each, folder));
    hashed.assign(jobs.size(), HashedFile{});
    HashFilesSideBySide(targets, hashed);
    for (size_t i = 0; i < jobs.size(); ++i) done(jobs[i], std::move(hashed[i]));
  }
}

}  // namespace

void HashAllJobs(HashingPool& pool, const ProbeFolder& folder, const HashJobSource& take,
                 const FileHasher* hash, const HashJobDone& done) {
  // The pool asks for a thread's first file under its own lock; a thread
  // asks for the ones after it outside that lock.
  std::mutex taking;
  const HashJobSource take_one = [&] {
    std::lock_guard lock(taking);
    return take();
  };
  pool.RunAll([&]() -> std::optional<HashingPool::Task> {
    std::optional<HashJob> first = take_one();
    if (!first) return std::nullopt;
    return [&, job = std::move(*first)]() mutable {
      if (hash == nullptr) return HashSideBySide(std::move(job), folder, take_one, done);
      for (std::optional<HashJob> next = std::move(job); next; next = take_one()) {
        done(*next, (*hash)(TargetOf(*next, folder)));
      }
    };
  });
}

}  // namespace tf
