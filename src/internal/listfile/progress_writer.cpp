#include "internal/listfile/progress_writer.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/boot_time.h"
#include "platform/fs.h"

namespace tf {

struct ProgressWriter::Core {
  Core(platform::AppendFile f, uint64_t s, std::chrono::milliseconds i,
       std::vector<ProgressEntry> p)
      : file(std::move(f)),
        size(s),
        interval(i),
        partials(std::move(p)),
        partial_taken(partials.size(), false) {}

  /// Writes one record; `touched` joins the next batch, and a landing or
  /// removal waits for its mark.
  void Append(ProgressEntry entry, std::initializer_list<const std::string*> touched, bool fact);
  Status Record(const ProgressEntry& entry);
  Status SyncLocked(std::unique_lock<std::mutex>& lock);
  void FlushLoop();

  std::mutex mutex;
  std::condition_variable wake;
  platform::AppendFile file;
  uint64_t size = 0;                   // bytes written so far
  std::vector<std::string> pending;    // paths changed since the last durable mark
  uint64_t pending_until = 0;          // the record bytes they cover
  struct Fact {
    uint64_t end;  // of its record
    ProgressEntry entry;
  };
  std::vector<Fact> unmarked;          // landings and removals not yet marked durable
  std::chrono::steady_clock::time_point first_pending;
  const std::chrono::milliseconds interval;
  Status health;                       // the first write failure, reported by Sync()
  bool stopping = false;
  bool syncing = false;
  /// The partial files earlier runs left (LivePartials), and whether one
  /// was handed out or removed already.
  std::vector<ProgressEntry> partials;
  std::vector<bool> partial_taken;
};

Result<std::unique_ptr<ProgressWriter>> ProgressWriter::Open(const std::string& list_path,
                                                             std::chrono::milliseconds interval) {
  const DecodedProgress earlier = ReadProgressRecord(list_path);
  TF_TRY_ASSIGN(auto file, platform::AppendFile::Open(ProgressRecordPath(list_path), earlier.sound_bytes));
  std::string head;
  if (earlier.sound_bytes == 0) head.append(ProgressMagic());
  EncodeProgressEntry(ProgressEntry::Session(platform::WallClockSeconds()), head);
  TF_TRY(file.Append(head));
  std::vector<ProgressEntry> partials = LivePartials(earlier.entries);
  std::erase_if(partials, [](const ProgressEntry& e) { return e.kind != ProgressEntry::Kind::kPartial; });
  auto core = std::make_shared<Core>(std::move(file), earlier.sound_bytes + head.size(), interval,
                                     std::move(partials));
  return std::unique_ptr<ProgressWriter>(new ProgressWriter(std::move(core)));
}

ProgressWriter::ProgressWriter(std::shared_ptr<Core> core) : core_(std::move(core)) {
  std::thread([core = core_] { core->FlushLoop(); }).detach();
}

ProgressWriter::~ProgressWriter() { (void)Finish(); }

std::vector<ProgressEntry> ProgressWriter::Finish() {
  std::lock_guard lock(core_->mutex);
  if (core_->stopping) return {};
  core_->stopping = true;
  core_->wake.notify_all();
  // The save that follows rewrites or removes the record.
  core_->file.Close();
  std::vector<ProgressEntry> facts;
  for (Core::Fact& fact : core_->unmarked) facts.push_back(std::move(fact.entry));
  core_->unmarked.clear();
  return facts;
}

void ProgressWriter::Core::Append(ProgressEntry entry,
                                  std::initializer_list<const std::string*> touched, bool fact) {
  std::string bytes;
  EncodeProgressEntry(entry, bytes);
  std::lock_guard lock(mutex);
  if (stopping) return;
  // One write per record: a kill tears at most the one being written.
  if (auto written = file.Append(bytes); !written) {
    if (health) health = Fail(std::move(written.error()));  // the first one
    return;
  }
  size += bytes.size();
  if (fact) unmarked.push_back({size, std::move(entry)});
  if (pending.empty() && touched.size() > 0) {
    first_pending = std::chrono::steady_clock::now();
    wake.notify_all();
  }
  for (const std::string* path : touched) {
    if (!path->empty()) pending.push_back(*path);
  }
  if (touched.size() > 0) pending_until = size;
}

Status ProgressWriter::Core::Record(const ProgressEntry& entry) {
  Append(entry, {}, false);
  std::lock_guard lock(mutex);
  return health;
}

void ProgressWriter::Landed(std::string_view key, const FileEntry& entry,
                            const std::string& os_path, const std::string& partial) {
  // One record says both: the file landed, and its partial file is no more.
  ProgressEntry landed = ProgressEntry::Landed(key, entry);
  landed.partial = partial;
  core_->Append(std::move(landed), {&os_path}, true);
}

void ProgressWriter::Gone(std::string_view key, const std::string& os_path,
                          const std::string& moved_to) {
  core_->Append(ProgressEntry::Gone(key), {&os_path, &moved_to}, true);
}

std::optional<PartialResume> ProgressWriter::ResumeFor(std::string_view key,
                                                       const FileEntry& entry) {
  std::lock_guard lock(core_->mutex);
  for (size_t i = 0; i < core_->partials.size(); ++i) {
    const ProgressEntry& p = core_->partials[i];
    if (core_->partial_taken[i] || p.key != key || !(p.entry == entry)) continue;
    const auto size = ResumableSize(p);
    if (!size) continue;
    core_->partial_taken[i] = true;
    return PartialResume{p.partial, *size, p.validator};
  }
  return std::nullopt;
}

Status ProgressWriter::PartialStarted(std::string_view key, const FileEntry& entry,
                                      const std::string& path, const std::string& validator) {
  return core_->Record(ProgressEntry::Partial(key, entry, path, validator));
}

void ProgressWriter::PartialEnded(const std::string& path) {
  (void)core_->Record(ProgressEntry::PartialEnded(path));
}

void ProgressWriter::CleanPartials(
    const std::function<bool(std::string_view, const FileEntry&)>& wanted) {
  for (size_t i = 0; i < core_->partials.size(); ++i) {
    const ProgressEntry& p = core_->partials[i];
    if (core_->partial_taken[i] || (ResumableSize(p) && wanted(p.key, p.entry))) continue;
    core_->partial_taken[i] = true;
    if (auto removed = platform::Remove(p.partial); removed || removed.error().IsNotFound()) {
      PartialEnded(p.partial);
    }
  }
}

Status ProgressWriter::Core::SyncLocked(std::unique_lock<std::mutex>& lock) {
  while (syncing) wake.wait(lock);
  if (pending.empty()) return health;
  std::vector<std::string> paths;
  paths.swap(pending);
  const uint64_t covered = pending_until;
  syncing = true;
  lock.unlock();
  // Reporting goes on meanwhile; what comes in now waits for the next batch.
  Status durable = platform::MakeDurable(paths);
  lock.lock();
  syncing = false;
  wake.notify_all();
  // Unmarked, a fact is believed only until a restart. Once the writer
  // finished, its facts went back to the caller, who records them anew.
  if (!durable || stopping) return durable;
  std::string mark;
  EncodeProgressEntry(ProgressEntry::Durable(covered), mark);
  TF_TRY(file.Append(mark));
  size += mark.size();
  std::erase_if(unmarked, [&](const Fact& fact) { return fact.end <= covered; });
  return health;
}

Status ProgressWriter::Sync() {
  std::unique_lock lock(core_->mutex);
  return core_->SyncLocked(lock);
}

void ProgressWriter::Core::FlushLoop() {
  std::unique_lock lock(mutex);
  while (!stopping) {
    if (pending.empty() || syncing) {
      wake.wait(lock);
      continue;
    }
    const auto due = first_pending + interval;
    if (std::chrono::steady_clock::now() < due) {
      wake.wait_until(lock, due);
      continue;
    }
    (void)SyncLocked(lock);
  }
}

}  // namespace tf
