/*
 * Gives tests scratch directories, file and text helpers, and a logger that records. Paths travel
 * as UTF-8 strings and pass through FsPath on their way to std::filesystem, so writing, reading
 * and removing agree on the encoding. Log records are rendered to text in RecordingLogger::Write
 * and stored under a mutex; the query methods return copies. The scoped umask and logger change
 * state of the whole process, so tests running side by side in it would see each other's changes.
 */
#include "test_support.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>

#include "internal/lists/path_keys.h"
#include "platform/fs_testing.h"

namespace tf::testing {
namespace fs = std::filesystem;

namespace {
std::string Utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}
}  // namespace

TempDir::TempDir() {
  // A random name made here, created exclusively: a name another test
  // program took meanwhile is simply passed over.
  std::random_device seed;
  std::mt19937_64 random(seed());
  const fs::path base = fs::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[40];
    // The mask keeps 48 bits, twelve hex digits, so the name takes 16 + 12 characters and a
    // terminator: 29 of the 40 bytes.
    std::snprintf(name, sizeof name, "tallyforge-test-%012llx",
                  static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
    std::error_code ec;
    // False means either that the directory already exists or that an error occurred; both lead to
    // another name. Only a directory made by this very call is adopted, because the destructor
    // removes it with all its content.
    if (fs::create_directory(base / name, ec)) {
      path_ = Utf8((base / name).lexically_normal());
      return;
    }
  }
  throw std::runtime_error("no temporary directory could be made in " + Utf8(base));
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(FsPath(path_), ec);
}

std::string TempDir::operator/(std::string_view relative) const {
  return path_ + PathSeparator() + NativePath(relative);
}

std::string NativePath(std::string_view relative) {
  std::string path(relative);
  for (char& c : path) {
    if (c == '/') c = PathSeparator();
  }
  return path;
}

fs::path FsPath(std::string_view utf8) {
  return fs::path(std::u8string_view(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

bool SymlinksAvailable() {
  static const bool available = [] {
    TempDir dir;
    // The target is never created: a dangling link is enough for the probe, and it goes away with
    // the directory when the lambda returns.
    return MakeSymlink(dir / "target", dir / "link");
  }();
  return available;
}

void WriteFile(const std::string& path, std::string_view content) {
  const fs::path p = FsPath(path);
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(FsPath(path), std::ios::binary);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

#ifndef _WIN32
ScopedUmask::ScopedUmask(unsigned mask) : previous_(::umask(static_cast<mode_t>(mask))) {
  // Must come after the umask call, since the file layer has to pick up the new value.
  platform::RereadUmaskForTesting();
}

ScopedUmask::~ScopedUmask() {
  ::umask(static_cast<mode_t>(previous_));
  platform::RereadUmaskForTesting();
}
#endif

bool Exists(const std::string& path) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a dangling link counts as existing.
  return fs::exists(fs::symlink_status(FsPath(path), ec));
}

std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    // Without this break, npos + 1 would wrap to 0, nothing would be removed and the loop would
    // never end.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::vector<std::string> SortedLines(std::string_view text) {
  std::vector<std::string> lines = Lines(text);
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::vector<std::string> Screen(const std::string& bytes) {
  std::vector<std::string> lines(1);
  size_t column = 0;
  for (const char c : bytes) {
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      lines.emplace_back();
      column = 0;
    } else {
      std::string& line = lines.back();
      // With "abc\rX" the column is back at 0 and the line becomes "Xbc": shorter text leaves the
      // rest of the older text standing. Columns count bytes, so a multi-byte character takes
      // several.
      if (column < line.size()) {
        line[column] = c;
      } else {
        line += c;
      }
      ++column;
    }
  }
  // For a line of blanks find_last_not_of gives npos, and npos + 1 is 0, so the whole line is
  // erased and then dropped below.
  for (auto& line : lines) line.erase(line.find_last_not_of(' ') + 1);
  std::erase(lines, std::string());
  return lines;
}

BatchOutput RunCapturing(BatchStatus (*command)(const Settings&), const Settings& settings) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  BatchOutput output;
  output.status = command(settings);
  output.out = ::testing::internal::GetCapturedStdout();
  output.err = ::testing::internal::GetCapturedStderr();
  return output;
}

std::string CapturedRecord::Field(std::string_view key) const {
  for (const auto& [k, v] : fields) {
    if (k == key) return v;
  }
  return "<absent>";
}

bool CapturedRecord::HasField(std::string_view key) const {
  for (const auto& [k, v] : fields) {
    if (k == key) return true;
  }
  return false;
}

namespace {
std::string Render(const log::FieldValue& value) {
  struct Visitor {
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(int64_t i) const { return std::to_string(i); }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(double d) const {
      std::ostringstream out;
      out << d;
      return out.str();
    }
    std::string operator()(const log::ErrorValue& e) const { return e.message.value_or(""); }
  };
  return std::visit(Visitor{}, value);
}
}  // namespace

void RecordingLogger::Write(const log::Record& record) {
  CapturedRecord captured{record.level, std::string(record.message), {}};
  for (const auto& field : record.fields) {
    // Skipping the field lets HasField tell an absent error from one whose message is empty.
    if (auto* e = std::get_if<log::ErrorValue>(&field.value); e && !e->message) continue;
    captured.fields.emplace_back(field.key, Render(field.value));
  }
  std::lock_guard lock(mutex_);
  records_.push_back(std::move(captured));
}

std::vector<CapturedRecord> RecordingLogger::Records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::vector<CapturedRecord> RecordingLogger::WithMessage(std::string_view message) const {
  std::lock_guard lock(mutex_);
  std::vector<CapturedRecord> out;
  for (const auto& r : records_) {
    if (r.message == message) out.push_back(r);
  }
  return out;
}

size_t RecordingLogger::Count(std::string_view message) const {
  // Takes no lock here: WithMessage locks the same non-recursive mutex.
  return WithMessage(message).size();
}

void RecordingLogger::Clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

ScopedRecordingLogger::ScopedRecordingLogger() : logger_(std::make_shared<RecordingLogger>()) {
  // One logger fills both slots, so records from either arrive in one sequence.
  log::SetLoggers(logger_, logger_);
}

namespace {
class Silent final : public log::Logger {
 public:
  void Write(const log::Record&) override {}
};
}  // namespace

ScopedRecordingLogger::~ScopedRecordingLogger() {
  // Silent loggers take over, not the ones set before, so an enclosing ScopedRecordingLogger stops
  // receiving records too.
  auto silent = std::make_shared<Silent>();
  log::SetLoggers(silent, silent);
}

}  // namespace tf::testing
