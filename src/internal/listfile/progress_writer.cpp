#include "internal/listfile/progress_writer.h"

#include "platform/boot_time.h"

namespace tf {

Result<std::unique_ptr<ProgressWriter>> ProgressWriter::Open(const std::string& list_path,
                                                             std::chrono::milliseconds interval) {
  const DecodedProgress earlier = ReadProgressRecord(list_path);
  auto file = platform::AppendFile::Open(ProgressRecordPath(list_path), earlier.sound_bytes);
  if (!file) return Fail(std::move(file.error()));
  std::string head;
  if (earlier.sound_bytes == 0) head.append(ProgressMagic());
  EncodeProgressEntry(ProgressEntry::Session(platform::WallClockSeconds()), head);
  TF_TRY(file->Append(head));
  return std::unique_ptr<ProgressWriter>(
      new ProgressWriter(std::move(*file), earlier.sound_bytes + head.size(), interval));
}

ProgressWriter::ProgressWriter(platform::AppendFile file, uint64_t size,
                               std::chrono::milliseconds interval)
    : file_(std::move(file)), size_(size), interval_(interval), flusher_([this] { FlushLoop(); }) {}

ProgressWriter::~ProgressWriter() { (void)Finish(); }

std::vector<ProgressEntry> ProgressWriter::Finish() {
  {
    std::unique_lock lock(mutex_);
    if (finished_) return {};
    finished_ = true;
    stopping_ = true;
    wake_.notify_all();
  }
  flusher_.join();
  std::lock_guard lock(mutex_);
  std::vector<ProgressEntry> facts;
  for (Fact& fact : unmarked_) facts.push_back(std::move(fact.entry));
  unmarked_.clear();
  return facts;
}

void ProgressWriter::Append(ProgressEntry entry,
                            std::initializer_list<const std::string*> touched) {
  std::string bytes;
  EncodeProgressEntry(entry, bytes);
  std::lock_guard lock(mutex_);
  // One write per record: a kill tears at most the one being written.
  if (auto written = file_.Append(bytes); !written) {
    if (health_) health_ = Fail(std::move(written.error()));  // the first one
    return;
  }
  size_ += bytes.size();
  unmarked_.push_back({size_, std::move(entry)});
  if (pending_.empty()) {
    first_pending_ = std::chrono::steady_clock::now();
    wake_.notify_all();
  }
  for (const std::string* path : touched) {
    if (!path->empty()) pending_.push_back(*path);
  }
  pending_until_ = size_;
}

void ProgressWriter::Landed(std::string_view key, const FileEntry& entry,
                            const std::string& os_path) {
  Append(ProgressEntry::Landed(key, entry), {&os_path});
}

void ProgressWriter::Gone(std::string_view key, const std::string& os_path,
                          const std::string& moved_to) {
  Append(ProgressEntry::Gone(key), {&os_path, &moved_to});
}

Status ProgressWriter::Partial(const ProgressEntry& partial) {
  std::string bytes;
  EncodeProgressEntry(partial, bytes);
  std::lock_guard lock(mutex_);
  TF_TRY(file_.Append(bytes));
  size_ += bytes.size();
  return {};
}

Status ProgressWriter::SyncLocked(std::unique_lock<std::mutex>& lock) {
  while (syncing_) wake_.wait(lock);
  if (pending_.empty()) return health_;
  std::vector<std::string> paths;
  paths.swap(pending_);
  const uint64_t covered = pending_until_;
  syncing_ = true;
  lock.unlock();
  // Reporting goes on meanwhile; what comes in now waits for the next batch.
  Status durable = platform::MakeDurable(paths);
  lock.lock();
  syncing_ = false;
  wake_.notify_all();
  if (!durable) return durable;  // unmarked: trusted only until a restart
  std::string mark;
  EncodeProgressEntry(ProgressEntry::Durable(covered), mark);
  TF_TRY(file_.Append(mark));
  size_ += mark.size();
  std::erase_if(unmarked_, [&](const Fact& fact) { return fact.end <= covered; });
  return health_;
}

Status ProgressWriter::Sync() {
  std::unique_lock lock(mutex_);
  return SyncLocked(lock);
}

void ProgressWriter::FlushLoop() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (pending_.empty() || syncing_) {
      wake_.wait(lock);
      continue;
    }
    const auto due = first_pending_ + interval_;
    if (std::chrono::steady_clock::now() < due) {
      wake_.wait_until(lock, due);
      continue;
    }
    (void)SyncLocked(lock);
  }
}

}  // namespace tf
