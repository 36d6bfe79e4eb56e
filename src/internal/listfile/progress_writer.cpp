#include "internal/listfile/progress_writer.h"

#include "platform/boot_time.h"
#include "platform/fs.h"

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
  std::vector<ProgressEntry> partials = LivePartials(earlier.entries);
  std::erase_if(partials, [](const ProgressEntry& e) { return e.kind != ProgressEntry::Kind::kPartial; });
  return std::unique_ptr<ProgressWriter>(new ProgressWriter(
      std::move(*file), earlier.sound_bytes + head.size(), interval, std::move(partials)));
}

ProgressWriter::ProgressWriter(platform::AppendFile file, uint64_t size,
                               std::chrono::milliseconds interval,
                               std::vector<ProgressEntry> partials)
    : file_(std::move(file)),
      size_(size),
      interval_(interval),
      partials_(std::move(partials)),
      partial_taken_(partials_.size(), false),
      flusher_([this] { FlushLoop(); }) {}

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

Status ProgressWriter::Record(const ProgressEntry& entry) {
  std::string bytes;
  EncodeProgressEntry(entry, bytes);
  std::lock_guard lock(mutex_);
  TF_TRY(file_.Append(bytes));
  size_ += bytes.size();
  return {};
}

namespace {

// The size of a partial file that can be carried on, or nothing.
std::optional<int64_t> UsableSize(const ProgressEntry& partial) {
  if (!partial.trusted || partial.validator.empty()) return std::nullopt;
  const auto status = platform::LinkStat(partial.partial);
  if (!status || status->type != platform::FileType::kRegular) return std::nullopt;
  return status->size;
}

}  // namespace

std::optional<PartialResume> ProgressWriter::ResumeFor(std::string_view key,
                                                       const FileEntry& entry) {
  std::lock_guard lock(mutex_);
  for (size_t i = 0; i < partials_.size(); ++i) {
    const ProgressEntry& p = partials_[i];
    if (partial_taken_[i] || p.key != key || !(p.entry == entry)) continue;
    const auto size = UsableSize(p);
    // Longer than listed: not a beginning of this body.
    if (!size || *size > entry.Size) continue;
    partial_taken_[i] = true;
    return PartialResume{p.partial, *size, p.validator};
  }
  return std::nullopt;
}

Status ProgressWriter::PartialStarted(std::string_view key, const FileEntry& entry,
                                      const std::string& path, const std::string& validator) {
  return Record(ProgressEntry::Partial(key, entry, path, validator));
}

void ProgressWriter::PartialEnded(const std::string& path) {
  (void)Record(ProgressEntry::PartialEnded(path));
}

void ProgressWriter::CleanPartials(
    const std::function<bool(std::string_view, const FileEntry&)>& wanted) {
  for (size_t i = 0; i < partials_.size(); ++i) {
    const ProgressEntry& p = partials_[i];
    if (partial_taken_[i] || (UsableSize(p) && wanted(p.key, p.entry))) continue;
    partial_taken_[i] = true;
    if (auto removed = platform::Remove(p.partial); removed || removed.error().IsNotFound()) {
      PartialEnded(p.partial);
    }
  }
}

int64_t ProgressWriter::PartialBytes(std::string_view key, const FileEntry& entry) const {
  for (size_t i = 0; i < partials_.size(); ++i) {
    const ProgressEntry& p = partials_[i];
    if (partial_taken_[i] || p.key != key || !(p.entry == entry)) continue;
    if (const auto size = UsableSize(p); size && *size <= entry.Size) return *size;
  }
  return 0;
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
