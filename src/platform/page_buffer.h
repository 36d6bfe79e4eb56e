// A large byte buffer taken straight from the OS in whole pages. Pages
// cost memory only once written, and the owner can hand back a range it
// has finished with while keeping the rest. The list reader keeps a
// decompressed message in one and releases it as the entries are decoded,
// so the message and the list built from it are never both held whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <thread>

#include "base/result.h"

namespace tf::platform {

class PageBuffer {
 public:
  PageBuffer() = default;
  /// Reserves `size` bytes (zero-filled on first touch). Large buffers
  /// ask for huge pages, which saves most of the page faults of filling.
  [[nodiscard]] static Result<PageBuffer> Reserve(size_t size);

  PageBuffer(PageBuffer&& other) noexcept;
  PageBuffer& operator=(PageBuffer&& other) noexcept;
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;
  ~PageBuffer();

  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

  /// Gives back the whole pages inside [from, to); the bytes there must
  /// not be used again.
  void Release(const uint8_t* from, const uint8_t* to) const;

  /// Unmaps everything.
  void Reset();

  /// Backs the first `bytes` of the buffer with memory on a helper
  /// thread, for a caller about to fill them at a pace slower than the OS
  /// backs pages: on virtual machines backing a fresh page costs several
  /// times more than writing it, and this takes that cost off the filling
  /// thread. The buffer must stay mapped, and nothing may be released,
  /// until the returned thread is gone (it joins when it goes). Holds no
  /// thread when none could be started or the range is too small to gain.
  [[nodiscard]] std::jthread PopulateBeside(size_t bytes) const;

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t mapped_ = 0;  // size rounded up to pages
};

}  // namespace tf::platform
