#include "internal/download/file_stage.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "internal/download/response_filename.h"
#include "internal/download/writable_check.h"
#include "internal/lists/path_keys.h"
#include "platform/fs.h"
#include "platform/stdio_file.h"

namespace tf {
namespace {

// Bodies wait to be hashed until this many transfers have bytes pending
// (so the hashing fills several lanes at once), half the pool's chunks are
// held, or one of them finishes.
constexpr size_t kWideHash = 8;

// New download directories get 0777 (before the umask), as any tool that
// creates directories for a user's files would.
constexpr uint32_t kDirectoryMode = 0777;

}  // namespace

FileStage::FileStage(const std::vector<DownloadJob>& jobs, ChunkPool& pool,
                     TransferEvents& events)
    : pool_(pool), events_(events), transfers_(jobs.size()) {
  for (size_t i = 0; i < jobs.size(); ++i) {
    transfers_[i].job = &jobs[i];
    transfers_[i].index = i;
  }
  thread_ = std::thread([this] { Run(); });
}

FileStage::~FileStage() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void FileStage::Post(Task task) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    wake = idle_;
    idle_ = false;
  }
  if (wake) wake_.notify_one();
}

void FileStage::Run() {
  std::vector<Task> batch;
  std::vector<const Task*> finishing;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      while (queue_.empty() && !closing_) {
        idle_ = true;
        wake_.wait(lock);
      }
      if (queue_.empty()) return;
      batch.swap(queue_);
    }
    // Whatever piled up is handled as one batch, so that the bodies of
    // several transfers can be hashed side by side. Finishing waits for
    // the hashing; a transfer's tasks keep their order.
    for (const Task& task : batch) {
      FileTransfer& t = transfers_[task.index];
      switch (task.kind) {
        case TaskKind::kOpen:
          t.disposition_name = task.disposition_name;
          Open(t, task.resume_bytes, task.validator);
          break;
        case TaskKind::kData:
          Write(t, task.chunk);
          break;
        case TaskKind::kRestart:
          Restart(t, task.validator);
          break;
        case TaskKind::kHeldBack:
          // Answered once its chunks are back (TellDrained); meanwhile
          // WorthHashing() sees it waiting.
          if (!t.held_back && t.given_back == 0) gave_back_.push_back(&t);
          t.held_back = true;
          break;
        case TaskKind::kFinish:
          t.finishing = true;
          finishing.push_back(&task);
          break;
      }
    }
    // Bodies still streaming wait to fill the lanes; finishing ones need
    // their digest now.
    if (WorthHashing()) {
      HashPending(false);
    } else if (!finishing.empty()) {
      HashPending(true);
    }
    for (const Task* task : finishing) Finish(transfers_[task->index], task->outcome);
    TellDrained();
    finishing.clear();
    batch.clear();
  }
}

void FileStage::DropTemp(FileTransfer& t) {
  t.temp_file.reset();  // removes the temporary file unless it was put in place
  if (!t.partial.empty()) {
    t.job->progress->PartialEnded(t.partial);
    t.partial.clear();
  }
}

void FileStage::FailFile(FileTransfer& t, Error error) {
  DropTemp(t);
  if (t.file_error) return;
  t.file_error = std::move(error);
  events_.Post({TransferEvent::Kind::kFileFailed, t.index}, true);
}

namespace {

// A directory that could not be reached or made, in the words a failed
// transfer reports.
Error DirectoryError(Error error) {
  const bool creating = error.message.starts_with("mkdir ");
  return WithContext(creating ? "error creating destination directory: "
                              : "error checking destination directory: ",
                     std::move(error));
}

}  // namespace

Result<const platform::BeneathRoot*> FileStage::Root(const std::string& folder) {
  auto known = roots_.find(folder);
  if (known == roots_.end()) {
    TF_TRY_ASSIGN(auto opened, platform::BeneathRoot::Open(folder, true, kDirectoryMode));
    known = roots_.emplace(folder, std::move(opened)).first;
  }
  return &known->second;
}

void FileStage::Open(FileTransfer& t, int64_t resume_bytes, const std::string& validator) {
  const DownloadJob& job = *t.job;
  // Every directory below the folder is reached without following a link,
  // so a link inside the folder can't send the file elsewhere.
  auto root = Root(job.folder);
  if (!root) return FailFile(t, DirectoryError(root.error()));
  std::string relative = job.relative;
  std::optional<platform::BeneathEntry> entry;
  Result<platform::FileStatus> status = Fail(ErrorCode::kNotFound, "");
  if (relative != ".") {
    auto reached = (*root)->Entry(relative, true, kDirectoryMode);
    if (!reached) return FailFile(t, DirectoryError(reached.error()));
    entry = std::move(*reached);
    status = platform::StatEntry(*entry, true);
  }
  if (relative == "." || (status && status->type == platform::FileType::kDirectory)) {
    std::optional<std::string> name = t.disposition_name;
    if (!name) name = FileNameFromUrl(job.url);
    if (!name) return FailFile(t, Error{ErrorCode::kInvalidArgument, "no filename could be determined"});
    relative = JoinPath(relative, *name);
    auto inside = (*root)->Entry(relative, false, kDirectoryMode);
    if (!inside) return FailFile(t, std::move(inside.error()));
    entry = std::move(*inside);
    status = platform::StatEntry(*entry, true);
  }

  std::optional<uint32_t> mode;
  if (status && status->type == platform::FileType::kRegular) {
    // An existing file keeps its permission bits, and one that can't be
    // written is kept as it is.
    mode = status->mode;
    if (auto writable = CheckWritable(*entry); !writable) {
      return FailFile(t, std::move(writable.error()));
    }
  }
  if (!job.keep_mode_of.empty()) {
    auto source = platform::Stat(job.keep_mode_of);
    if (source && source->type == platform::FileType::kRegular) mode = source->mode;
  }

  platform::AtomicWriteOptions options;
  // Not flushed to stable storage: a download a power cut interrupts is
  // fetched again, as the list still names the old content.
  options.durable = false;
  options.mode = mode;
  if (resume_bytes > 0 && job.resume) {
    if (auto continued = Continue(t, *entry, std::move(options), resume_bytes); !continued) {
      return FailFile(t, std::move(continued.error()));
    }
    return;
  }
  if (job.resume) {
    // Left for a body the server no longer serves: that one starts over.
    (void)platform::Remove(job.resume->path);
    job.progress->PartialEnded(job.resume->path);
  }
  if (job.progress != nullptr && job.expected) {
    // Where the server names the body's version, what arrives survives the
    // process in a partial file the progress record names, for the next
    // run to carry on. Otherwise it goes to an unnamed file where the
    // platform has them, which a kill leaves nothing of; any name it gets
    // is recorded first, so a kill leaves nothing the record can't clean.
    options.named = !validator.empty();
    // Called as late as the commit (where the file is named only then):
    // the writer keeps it, so it holds nothing of this call's.
    options.before_naming = [&t, &job, validator](const std::string& path) -> Status {
      TF_TRY(job.progress->PartialStarted(job.key, *job.expected, path, validator));
      t.partial = path;
      return {};
    };
  }
  auto temp_file = platform::AtomicFileWriter::Create(*entry, std::move(options));
  if (!temp_file) return FailFile(t, std::move(temp_file.error()));
  t.temp_file.emplace(std::move(*temp_file));
}

Status FileStage::Continue(FileTransfer& t, const platform::BeneathEntry& entry,
                           platform::AtomicWriteOptions options, int64_t bytes) {
  const std::string& path = t.job->resume->path;
  // The digest covers the whole body: what the earlier run received is
  // read back from the file, before it is opened to carry on (Windows
  // opens it for that alone).
  std::FILE* file = platform::OpenStdioFile(path, "rb");
  if (file == nullptr) return Fail(platform::OsError("open", path, errno));
  std::vector<uint8_t> buffer(1 << 20);
  int64_t left = bytes;
  while (left > 0) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(buffer.size())));
    const size_t got = std::fread(buffer.data(), 1, want, file);
    if (got == 0) break;
    Md5Update(t.md5, buffer.data(), got);
    left -= static_cast<int64_t>(got);
  }
  std::fclose(file);
  if (left != 0) {
    return Fail(ErrorCode::kIo, "partial file " + path + " is shorter than when it was left");
  }
  auto temp_file = platform::AtomicFileWriter::Continue(entry, path, std::move(options));
  if (!temp_file) return Fail(std::move(temp_file.error()));
  t.partial = path;
  t.temp_file.emplace(std::move(*temp_file));
  return {};
}

void FileStage::Write(FileTransfer& t, Chunk* chunk) {
  if (t.temp_file) {
    if (auto written = t.temp_file->Write(chunk->bytes.get(), chunk->size); !written) {
      FailFile(t, std::move(written.error()));
    }
  }
  if (t.temp_file && t.job->expected) {
    pending_hash_.push_back({&t, chunk});
  } else {
    GiveBack(t, chunk);
  }
}

void FileStage::Restart(FileTransfer& t, const std::string& validator) {
  // The bytes so far, hashed or waiting to be, belong to a body the server
  // has since replaced.
  std::erase_if(pending_hash_, [&](const PendingHash& p) {
    if (p.transfer != &t) return false;
    GiveBack(t, p.chunk);
    return true;
  });
  t.md5 = Md5State{};
  if (!t.temp_file) return;  // failed already: the transfer will fail too
  DropTemp(t);
  Open(t, 0, validator);
}

void FileStage::GiveBack(FileTransfer& t, Chunk* chunk) {
  pool_.Give(chunk);
  if (!t.held_back && t.given_back == 0) gave_back_.push_back(&t);
  ++t.given_back;
}

// Once per batch, so the transfer thread hears of many chunks at once; it
// is woken only for a transfer it holds back, and reads the rest when it
// next looks.
void FileStage::TellDrained() {
  for (FileTransfer* t : gave_back_) {
    events_.Post({TransferEvent::Kind::kDrained, t->index, t->given_back}, t->held_back);
    t->given_back = 0;
    t->held_back = false;
  }
  gave_back_.clear();
}

bool FileStage::WorthHashing() {
  if (pending_hash_.size() >= pool_.count() / 2) return true;
  const uint64_t mark = ++hash_mark_;
  size_t streams = 0;
  for (const PendingHash& p : pending_hash_) {
    // A held-back transfer waits for its chunks.
    if (p.transfer->held_back) return true;
    if (p.transfer->hash_mark != mark) {
      p.transfer->hash_mark = mark;
      if (++streams == kWideHash) return true;
    }
  }
  return false;
}

void FileStage::HashPending(bool finishing_only) {
  std::vector<Md5Piece> pieces;
  std::vector<PendingHash> kept;
  for (const PendingHash& p : pending_hash_) {
    if (finishing_only && !p.transfer->finishing) {
      kept.push_back(p);
    } else {
      pieces.push_back({&p.transfer->md5, p.chunk->bytes.get(), p.chunk->size});
    }
  }
  Md5UpdateMany(pieces);
  for (const PendingHash& p : pending_hash_) {
    if (!finishing_only || p.transfer->finishing) GiveBack(*p.transfer, p.chunk);
  }
  pending_hash_.swap(kept);
}

void FileStage::Finish(FileTransfer& t, const NetworkOutcome& outcome) {
  std::optional<Error> error = t.file_error ? t.file_error : outcome.error;
  if (!error && !t.temp_file) error = Error{ErrorCode::kIo, "no file was prepared for the body"};
  if (!error && t.job->expected) {
    const std::string digest = Md5FinishHex(t.md5);
    const FileEntry& expected = *t.job->expected;
    if (outcome.bytes_received != expected.Size || (!expected.Hash.empty() && digest != expected.Hash)) {
      char text[160];
      std::snprintf(text, sizeof text, "content does not match the list: md5 %s, size %lld",
                    digest.c_str(), static_cast<long long>(outcome.bytes_received));
      error = Error{ErrorCode::kCorrupt, text};
      if (outcome.may_start_over) {
        // Kept open: the kRestart that follows begins a new body in it.
        t.finishing = false;
        events_.Post({.kind = TransferEvent::Kind::kStartOver, .index = t.index, .error = *error},
                     true);
        return;
      }
    }
  }
  if (!error) {
    if (auto committed = t.temp_file->Commit(); !committed) {
      error = std::move(committed.error());
    } else if (const DownloadJob& job = *t.job;
               job.progress != nullptr && job.expected && !job.tag.IsSelfUpdate) {
      job.progress->Landed(job.key, *job.expected, job.destination, t.partial);
      t.partial.clear();
    }
  }
  DropTemp(t);

  const double bytes = static_cast<double>(outcome.bytes_received);
  const double total =
      outcome.content_length >= 0 ? static_cast<double>(outcome.content_length) : bytes;
  TransferResult result;
  result.error = std::move(error);
  result.share = total > 0 ? std::min(1.0, bytes / total) : 0.0;
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - outcome.started;
  result.rate = bytes / elapsed.count();
  events_.Post({TransferEvent::Kind::kEnded, t.index, 0, std::move(result)}, true);
}

}  // namespace tf
