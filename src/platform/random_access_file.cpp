#include "platform/random_access_file.h"

namespace tf::platform {

RandomAccessFile::RandomAccessFile(RandomAccessFile&& other) noexcept
    : path_(std::move(other.path_)), handle_(other.handle_) {
  other.handle_ = -1;
}

}  // namespace tf::platform
