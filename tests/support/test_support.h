// Shared fakes and fixtures for the tests.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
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
/// when the object goes away. Its path is in UTF-8 with the platform's own
/// separators.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  /// path() joined with `relative` (written with "/"), in the platform's
  /// own form: what the program itself prints for that file.
  std::string operator/(std::string_view relative) const;

 private:
  std::string path_;
};

/// `relative` (written with "/") with the platform's own separator.
std::string NativePath(std::string_view relative);

/// A UTF-8 path for std::filesystem (which on Windows would read a plain
/// narrow string in the ANSI code page).
std::filesystem::path FsPath(std::string_view utf8);

/// Makes `link` a symbolic link to `target` (`directory`: a link to a
/// directory, which Windows tells apart). False where the platform makes
/// none: Windows without the privilege or Developer Mode, and wine, which
/// reports success but creates nothing.
bool MakeSymlink(const std::string& target, const std::string& link, bool directory = false);

/// Whether MakeSymlink works on this system (tried once).
bool SymlinksAvailable();

/// Skips the running test (saying why) where MakeSymlink can't make links.
#define TF_SYMLINK_OR_SKIP(target, link, ...)                               \
  if (!::tf::testing::MakeSymlink(target, link __VA_OPT__(, ) __VA_ARGS__)) \
  GTEST_SKIP() << "symbolic links can't be made on this system (" << (link) << ")"

/// An anonymous pipe as two C runtime descriptors (binary on Windows),
/// [0] to read, [1] to write; false when none could be made.
bool MakePipe(int fds[2]);

/// True when the tests run under wine rather than on Windows itself.
bool UnderWine();

/// Sets an environment variable (or removes it, given nullptr) for the
/// lifetime of the object, for this process and the children it starts.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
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
/// What a terminal shows at the end of `bytes`: a carriage return goes
/// back to the line's start and later text covers earlier text; trailing
/// blanks and empty lines go.
std::vector<std::string> Screen(const std::string& bytes);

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
