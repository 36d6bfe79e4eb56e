#include "test_support.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "platform/fs_testing.h"

namespace tf::testing {
namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "tallyforge-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string TempDir::operator/(std::string_view relative) const {
  return path_ + "/" + std::string(relative);
}

void WriteFile(const std::string& path, std::string_view content) {
  const fs::path p(path);
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

#ifndef _WIN32
ScopedUmask::ScopedUmask(unsigned mask) : previous_(::umask(static_cast<mode_t>(mask))) {
  platform::RereadUmaskForTesting();
}

ScopedUmask::~ScopedUmask() {
  ::umask(static_cast<mode_t>(previous_));
  platform::RereadUmaskForTesting();
}
#endif

bool Exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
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
  return WithMessage(message).size();
}

void RecordingLogger::Clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

ScopedRecordingLogger::ScopedRecordingLogger() : logger_(std::make_shared<RecordingLogger>()) {
  log::SetLoggers(logger_, logger_);
}

namespace {
class Silent final : public log::Logger {
 public:
  void Write(const log::Record&) override {}
};
}  // namespace

ScopedRecordingLogger::~ScopedRecordingLogger() {
  auto silent = std::make_shared<Silent>();
  log::SetLoggers(silent, silent);
}

}  // namespace tf::testing
