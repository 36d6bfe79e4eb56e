// What LogFile does the same on every platform; opening, writing a piece
// and closing the file are in the _posix and _win32 twins.
#include "log/log_file.h"

#include <utility>

namespace tf::log {

LogFile::LogFile(LogFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

LogFile& LogFile::operator=(LogFile&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

Result<LogFile> LogFile::OpenAppend(const std::string& path) {
  LogFile file;
  TF_TRY_ASSIGN(file.handle_, OpenHandle(path, OpenMode::kAppendExisting, 0));
  file.path_ = path;
  return file;
}

Result<LogFile> LogFile::CreateTruncate(const std::string& path, uint32_t mode) {
  LogFile file;
  TF_TRY_ASSIGN(file.handle_, OpenHandle(path, OpenMode::kCreateTruncate, mode));
  file.path_ = path;
  return file;
}

bool LogFile::is_open() const { return handle_ != -1; }

Status LogFile::Write(std::string_view bytes, int64_t& size) {
  while (!bytes.empty()) {
    TF_TRY_ASSIGN(const size_t written, WriteSome(bytes));
    size += static_cast<int64_t>(written);
    bytes.remove_prefix(written);
  }
  return {};
}

}  // namespace tf::log
