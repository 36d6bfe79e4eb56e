#include "internal/tree/hashing_jobs.h"

#include <array>
#include <mutex>
#include <vector>

namespace tf {
namespace {

// As many files as the vector lanes hash at once.
constexpr size_t kSideBySide = 16;

ProbeTarget TargetOf(const HashJob& job, const ProbeFolder& folder) {
  return ProbeTarget{job.path, &folder, job.relative.c_str()};
}

// One thread's share: `first` and what `take` gives after it, read a batch
// at a time and then hashed side by side.
void HashSideBySide(HashJob first, const ProbeFolder& folder, const HashJobSource& take,
                    const HashJobDone& done) {
  std::vector<HashJob> jobs;
  jobs.reserve(kSideBySide);
  std::array<HeldFile, kSideBySide> files;
  std::array<HeldFile*, kSideBySide> batch{};
  std::array<HashedFile, kSideBySide> digests;
  auto hash_batch = [&] {
    const size_t count = jobs.size();
    for (size_t i = 0; i < count; ++i) batch[i] = &files[i];
    HashHeldSideBySide({batch.data(), count}, {digests.data(), count});
    for (size_t i = 0; i < count; ++i) done(jobs[i], std::move(digests[i]));
    jobs.clear();
  };
  for (std::optional<HashJob> job = std::move(first); job; job = take()) {
    HeldFile& file = files[jobs.size()];
    file.state = {};
    file.held.clear();  // keeps its room for the next batch
    file.size = 0;
    if (Status read = ReadForHashing(TargetOf(*job, folder), file); !read) {
      done(*job, Fail(std::move(read.error())));
      continue;
    }
    jobs.push_back(std::move(*job));
    if (jobs.size() == kSideBySide) hash_batch();
  }
  if (!jobs.empty()) hash_batch();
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
