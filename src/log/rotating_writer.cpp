/*
 * Appends records to one size-limited log file, opened at the first record and rotated when the
 * next would not fit. Write holds mutex_ from the size check to the append, so opening, renaming
 * and updating size_ happen as one step. Old backups are removed on a separate thread with its own
 * mutex and flags; that mutex is free during the removal, so writers need not wait for it.
 */
#include "log/rotating_writer.h"
#include "log/rotating_writer_testing.h"

#include <utility>

#include "platform/fs.h"

namespace tf::log {
namespace {

constexpr uint32_t kNewFileMode = 0666;
constexpr uint32_t kDirectoryMode = 0755;

}  // namespace

RotatingWriter::RotatingWriter(RotatingWriterOptions options) : options_(std::move(options)) {}

RotatingWriter::~RotatingWriter() {
  {
    std::lock_guard lock(cleanup_mutex_);
    // Set under the mutex so the loop cannot test its condition and then miss the wake-up. A
    // removal in progress finishes before the join returns; a request still waiting is dropped.
    stopping_ = true;
  }
  cleanup_changed_.notify_all();
  if (cleanup_thread_.joinable()) cleanup_thread_.join();
}

Status RotatingWriter::Write(std::string_view record) {
  std::lock_guard lock(mutex_);
  const auto length = static_cast<int64_t>(record.size());
  if (length > options_.max_size) {
    return Fail(ErrorCode::kInvalidArgument, "write length " + std::to_string(length) +
                                                 " exceeds maximum file size " +
                                                 std::to_string(options_.max_size));
  }
  if (!file_.is_open()) TF_TRY(OpenExistingOrNew(length));
  // A record that fills the file exactly still goes in: with a limit of 100 and size_ at 60, 40
  // bytes are appended and 41 rotate.
  if (size_ + length > options_.max_size) TF_TRY(Rotate());
  return file_.Write(record, size_);
}

Status RotatingWriter::OpenExistingOrNew(int64_t record_length) {
  RequestCleanup();
  const auto status = platform::Stat(options_.filename);
  if (!status) {
    if (status.error().IsNotFound()) return OpenNew();
    return Fail(WithContext("error getting log file info: ", std::move(status.error())));
  }
  // Here an exact fit does rotate: with a limit of 100, a 60-byte file found on disk is set aside
  // before a 40-byte record.
  if (status->size + record_length >= options_.max_size) return Rotate();
  auto file = LogFile::OpenAppend(options_.filename);
  // A file we can't append to is moved aside like a full one.
  if (!file) return OpenNew();
  file_ = std::move(*file);
  size_ = status->size;
  return {};
}

Status RotatingWriter::Rotate() {
  // Closed before OpenNew renames it, since Windows can refuse to rename an open file. If OpenNew
  // fails, the next Write finds no open file and starts again in OpenExistingOrNew.
  file_.Close();
  TF_TRY(OpenNew());
  RequestCleanup();
  return {};
}

Status RotatingWriter::OpenNew() {
  const std::string directory = platform::ParentDirectory(options_.filename);
  if (auto made = platform::CreateDirectories(directory, kDirectoryMode); !made) {
    return Fail(WithContext("can't make directories for new logfile: ", std::move(made.error())));
  }
  uint32_t mode = kNewFileMode;
  if (const auto status = platform::Stat(options_.filename)) {
    if (status->mode != 0) mode = status->mode;  // the new file keeps the old one's bits
    const std::string backup = BackupName(options_.filename, options_.now());
    if (auto renamed = platform::Rename(options_.filename, backup); !renamed) {
      return Fail(WithContext("can't rename log file: ", std::move(renamed.error())));
    }
  }
  // Truncate: a file created under our name since the rename is wiped.
  auto file = LogFile::CreateTruncate(options_.filename, mode);
  if (!file) return Fail(WithContext("can't open new logfile: ", std::move(file.error())));
  file_ = std::move(*file);
  size_ = 0;
  return {};
}

void RotatingWriter::RequestCleanup() {
  std::lock_guard lock(cleanup_mutex_);
  if (!cleanup_thread_.joinable()) cleanup_thread_ = std::thread([this] { CleanupLoop(); });
  cleanup_waiting_ = true;  // already waiting: this request adds nothing
  cleanup_changed_.notify_all();
}

void RotatingWriter::CleanupLoop() {
  std::unique_lock lock(cleanup_mutex_);
  while (true) {
    cleanup_changed_.wait(lock, [this] { return stopping_ || cleanup_waiting_; });
    if (stopping_) return;
    // Cleared before the removal starts, so a request made meanwhile sets it again and gets its
    // own pass.
    cleanup_waiting_ = false;
    cleanup_running_ = true;
    lock.unlock();
    RemoveOldBackups(options_.filename, options_.backups, options_.now());
    lock.lock();
    cleanup_running_ = false;
    cleanup_changed_.notify_all();
  }
}

void WaitForCleanupForTesting(RotatingWriter& writer) {
  std::unique_lock lock(writer.cleanup_mutex_);
  writer.cleanup_changed_.wait(lock, [&writer] {
    return writer.stopping_ || (!writer.cleanup_waiting_ && !writer.cleanup_running_);
  });
}

}  // namespace tf::log
