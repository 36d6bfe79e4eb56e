#include "platform/record_file.h"

#include <utility>

namespace tf::platform {

// An AppendFile owns one handle on every platform: it moves with the
// object and is let go of by the twin's Close().

AppendFile::AppendFile(AppendFile&& other) noexcept
    : path_(std::move(other.path_)), handle_(other.handle_) {
  other.handle_ = -1;
}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
  if (this != &other) {
    Close();
    path_ = std::move(other.path_);
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

AppendFile::~AppendFile() { Close(); }

}  // namespace tf::platform
