// The parts of AtomicFileWriter that hold the same on every platform: what
// a writer owns and how it changes hands. Creating, writing, committing
// and discarding the temporary file are in the _posix and _win32 twins.
#include "platform/atomic_file.h"

#include <utility>

namespace tf::platform {

AtomicFileWriter::AtomicFileWriter(std::string target, std::string temp_path, intptr_t handle,
                                   AtomicWriteOptions options, std::optional<BeneathEntry> entry)
    : target_(std::move(target)),
      entry_(std::move(entry)),
      temp_path_(std::move(temp_path)),
      handle_(handle),
      options_(std::move(options)) {}

// The moved-from writer is left done and without a handle, so its
// destructor neither closes nor deletes what the new one now owns.
AtomicFileWriter::AtomicFileWriter(AtomicFileWriter&& other) noexcept
    : target_(std::move(other.target_)),
      entry_(std::move(other.entry_)),
      temp_path_(std::move(other.temp_path_)),
      handle_(std::exchange(other.handle_, -1)),
      options_(std::move(other.options_)),
      done_(std::exchange(other.done_, true)) {}

AtomicFileWriter::~AtomicFileWriter() { Abandon(); }

}  // namespace tf::platform
