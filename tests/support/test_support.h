// Shared fakes and fixtures for the tests.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/reply_writer.h"
#include "log/logger.h"

namespace tf {
struct Settings;
enum class BatchStatus : int;
}

namespace tf::testing {

/// A fresh directory under the system temp dir, removed with its content
/// when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  /// path() + "/" + relative
  std::string operator/(std::string_view relative) const;

 private:
  std::string path_;
};

/// Writes `content` to `path`, creating missing parent directories.
void WriteFile(const std::string& path, std::string_view content);
/// The whole content of a file ("" when it can't be read).
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);

/// `text` split at its line feeds, which are dropped; a last line without
/// one counts too ("a\n\nb" gives "a", "", "b"; "" gives none).
std::vector<std::string> Lines(std::string_view text);
/// Lines(text) in sorted order, for output that comes in no fixed order.
std::vector<std::string> SortedLines(std::string_view text);

/// One captured log record, fields rendered to text for easy asserts:
/// strings as they are, numbers and booleans as JSON would print them,
/// error fields as their message (absent errors are left out).
struct CapturedRecord {
  log::Level level;
  std::string message;
  std::vector<std::pair<std::string, std::string>> fields;

  /// Value of the first field named `key`, or "<absent>".
  std::string Field(std::string_view key) const;
  bool HasField(std::string_view key) const;
};

/// Captures every record; install with InstallRecordingLogger().
class RecordingLogger final : public log::Logger {
 public:
  void Write(const log::Record& record) override;
  std::vector<CapturedRecord> Records() const;
  /// Records with this message, in order.
  std::vector<CapturedRecord> WithMessage(std::string_view message) const;
  size_t Count(std::string_view message) const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<CapturedRecord> records_;
};

/// Installs a fresh RecordingLogger as both process-wide loggers for the
/// lifetime of the returned object and restores silence afterwards.
class ScopedRecordingLogger {
 public:
  ScopedRecordingLogger();
  ~ScopedRecordingLogger();
  RecordingLogger& operator*() { return *logger_; }
  RecordingLogger* operator->() { return logger_.get(); }

 private:
  std::shared_ptr<RecordingLogger> logger_;
};

/// What a batch command wrote to standard output and standard error, and
/// the status it ended with.
struct BatchOutput {
  std::string out;
  std::string err;
  BatchStatus status{};
};

/// Runs a batch command (bld, cmp, ...) with both standard streams captured.
BatchOutput RunCapturing(BatchStatus (*command)(const Settings&), const Settings& settings);

#ifndef _WIN32
/// Sets the process's umask to `mask` and the previous one back at the
/// end, each time making the file layer read it again (it keeps the value
/// for the whole process otherwise).
class ScopedUmask {
 public:
  explicit ScopedUmask(unsigned mask);
  ~ScopedUmask();
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  unsigned previous_;
};
#endif

/// Collects replies in memory.
class StringReplyWriter final : public ReplyWriter {
 public:
  void Write(std::string_view reply) override { text += reply; }
  std::string text;
};

}  // namespace tf::testing
