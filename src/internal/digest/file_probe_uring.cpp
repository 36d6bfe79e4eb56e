#include "internal/digest/file_probe_uring.h"
#include "internal/digest/file_probe_uring_testing.h"

#if TF_HAVE_LIBURING
#include <errno.h>
#include <fcntl.h>
#include <liburing.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <optional>

#include "internal/digest/file_probe_stream.h"
#include "platform/beneath.h"
#include "platform/fs.h"
#endif

namespace tf::detail {

#if TF_HAVE_LIBURING
namespace {

std::atomic<bool> g_rings_enabled{true};

constexpr size_t kPiece = 32 * 1024;
constexpr unsigned kSlots = 2;           // registered file slots, used in turn
constexpr uint64_t kCurrentPosition = static_cast<uint64_t>(-1);

enum Op : uint64_t { kClose = 1, kStatus, kOpen, kFirstRead, kSecondRead, kRead };
constexpr unsigned kPiecesPerCall = 4;
constexpr uint64_t kResults = kRead + kPiecesPerCall;

// One ring per thread, set up on first use. The file of the last request
// stays open in its slot until the next request closes it, so a small file
// costs one call to the kernel.
class Ring {
 public:
  /// This thread's ring, set up on the first call that asks for it;
  /// nullptr where rings can't be used (or none was set up yet).
  static Ring* ForThisThread(bool set_up) {
    thread_local std::optional<std::unique_ptr<Ring>> ring;  // empty: not tried
    if (!ring) {
      if (!set_up) return nullptr;
      auto made = std::make_unique<Ring>();
      if (!made->Init()) made.reset();
      ring = std::move(made);
    }
    return *ring != nullptr && !(*ring)->broken_ ? ring->get() : nullptr;
  }

  Ring() = default;
  ~Ring() {
    if (ready_) io_uring_queue_exit(&ring_);
  }
  Ring(const Ring&) = delete;
  Ring& operator=(const Ring&) = delete;

  // Nothing (and nothing consumed) when the file must be read the plain
  // way after all: the ring could not tell its type, or a read asked to be
  // tried again (the file is opened non-blocking, and a page not yet in
  // memory answers so).
  std::optional<Status> Stream(const ProbeTarget& file, std::span<std::byte> buffer,
                               const std::function<void(const std::byte*, size_t)>& consume,
                               int64_t* size) {
    const std::string& path = file.path;
    const platform::BeneathRoot* root = file.folder != nullptr ? file.folder->root() : nullptr;
    const bool beneath = root != nullptr && file.relative != nullptr;
    const int base = beneath ? static_cast<int>(root->handle()) : AT_FDCWD;
    const char* name = beneath ? file.relative : path.c_str();

    const unsigned slot = open_slot_ < 0 ? 0 : static_cast<unsigned>(open_slot_ + 1) % kSlots;
    unsigned expected = 4;
    if (open_slot_ >= 0) {
      io_uring_sqe* close = io_uring_get_sqe(&ring_);
      io_uring_prep_close_direct(close, static_cast<unsigned>(open_slot_));
      close->user_data = kClose;
      ++expected;
      open_slot_ = -1;
    }
    // Hard links run every step whatever the one before gave, so each
    // result can be read on its own; steps after a failed open fail too.
    // The type comes first: only a regular file's bytes are used. The open
    // is the one OpenRegularFile* makes (no link followed, no blocking).
    io_uring_sqe* stat = io_uring_get_sqe(&ring_);
    io_uring_prep_statx(stat, base, name, AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_SIZE | STATX_INO,
                        &status_);
    stat->flags |= IOSQE_IO_HARDLINK;
    stat->user_data = kStatus;
    open_how how{};
    // A direct descriptor is never inherited, and may not ask for O_CLOEXEC.
    how.flags = platform::RegularFileOpenFlags() & ~static_cast<uint64_t>(O_CLOEXEC);
    how.resolve = beneath ? platform::BeneathResolveFlags() : 0;
    io_uring_sqe* open = io_uring_get_sqe(&ring_);
    io_uring_prep_openat2_direct(open, base, name, &how, slot);
    open->flags |= IOSQE_IO_HARDLINK;
    open->user_data = kOpen;
    io_uring_sqe* first = io_uring_get_sqe(&ring_);
    io_uring_prep_read(first, static_cast<int>(slot), buffer.data(),
                       static_cast<unsigned>(buffer.size()), kCurrentPosition);
    first->flags |= IOSQE_FIXED_FILE | IOSQE_IO_HARDLINK;
    first->user_data = kFirstRead;
    io_uring_sqe* second = io_uring_get_sqe(&ring_);
    io_uring_prep_read(second, static_cast<int>(slot), second_piece_, kPiece, kCurrentPosition);
    second->flags |= IOSQE_FIXED_FILE;
    second->user_data = kSecondRead;

    int results[kResults] = {};
    const int waited = SubmitAndCollect(expected, results);
    if (waited < 0) {
      // The ring itself failed; the requests may or may not have run.
      return Fail(platform::OsError("read", path, -waited));
    }
    if (results[kOpen] < 0) return Fail(platform::RegularFileOpenError(-results[kOpen], path));
    open_slot_ = static_cast<int>(slot);
    if (results[kStatus] < 0) return std::nullopt;
    if (!S_ISREG(status_.stx_mode)) return Fail(platform::NotARegularFile(path));
    if (results[kFirstRead] == -EAGAIN || results[kSecondRead] == -EAGAIN) return std::nullopt;
    if (results[kFirstRead] < 0) {
      return Fail(platform::OsError("read", path, -results[kFirstRead]));
    }
    int64_t total = results[kFirstRead];
    if (total > 0) consume(buffer.data(), static_cast<size_t>(total));
    int last = results[kSecondRead];
    if (results[kFirstRead] > 0) {
      if (last < 0) return Fail(platform::OsError("read", path, -last));
      if (last > 0) consume(second_piece_, static_cast<size_t>(last));
      total += last;
    }
    // Larger files go on a few pieces per call, until a read hears the
    // end (the reads after it hear it too) or the size the status gave is
    // reached: whatever was swapped in meanwhile, the reading ends.
    const auto known_size = static_cast<int64_t>(status_.stx_size);
    while (results[kFirstRead] > 0 && last > 0 && total < known_size) {
      for (unsigned i = 0; i < kPiecesPerCall; ++i) {
        io_uring_sqe* read = io_uring_get_sqe(&ring_);
        io_uring_prep_read(read, static_cast<int>(slot), more_pieces_[i], kPiece, kCurrentPosition);
        read->flags |= IOSQE_FIXED_FILE | (i + 1 < kPiecesPerCall ? IOSQE_IO_HARDLINK : 0);
        read->user_data = kRead + i;
      }
      const int got = SubmitAndCollect(kPiecesPerCall, results);
      if (got < 0) return Fail(platform::OsError("read", path, -got));
      for (unsigned i = 0; i < kPiecesPerCall && last > 0; ++i) {
        last = results[kRead + i];
        if (last == -EAGAIN) return ReadRestPlainly(file, total, buffer, consume, size);
        if (last < 0) return Fail(platform::OsError("read", path, -last));
        if (last > 0) consume(more_pieces_[i], static_cast<size_t>(last));
        total += last;
      }
    }
    if (size != nullptr) *size = total;
    return Status{};
  }

  void CloseOpenFile() {
    if (open_slot_ < 0) return;
    io_uring_sqe* close = io_uring_get_sqe(&ring_);
    io_uring_prep_close_direct(close, static_cast<unsigned>(open_slot_));
    close->user_data = kClose;
    open_slot_ = -1;
    int results[kResults] = {};
    SubmitAndCollect(1, results);
  }

 private:
  bool Init() {
    io_uring_params params{};
    if (io_uring_queue_init_params(8, &ring_, &params) != 0) return false;
    ready_ = true;
    if ((params.features & IORING_FEAT_RW_CUR_POS) == 0) return false;
    std::unique_ptr<io_uring_probe, void (*)(io_uring_probe*)> probe(io_uring_get_probe_ring(&ring_),
                                                                      io_uring_free_probe);
    if (probe == nullptr) return false;
    // Without openat2 the ring could not refuse links below the folder.
    if (platform::BeneathResolveFlags() == 0) return false;
    for (int op : {IORING_OP_STATX, IORING_OP_OPENAT2, IORING_OP_READ, IORING_OP_CLOSE}) {
      if (!io_uring_opcode_supported(probe.get(), op)) return false;
    }
    int files[kSlots];
    for (int& f : files) f = -1;
    return io_uring_register_files(&ring_, files, kSlots) == 0;
  }

  // Submits what is queued and takes `count` completions, each result
  // stored by its request's kind. Negative: the ring's own error, after
  // which completions may be left behind, so the ring is used no more.
  int SubmitAndCollect(unsigned count, int* results) {
    const int rc = Collect(count, results);
    if (rc < 0) broken_ = true;
    return rc;
  }

  int Collect(unsigned count, int* results) {
    int submitted = io_uring_submit_and_wait(&ring_, count);
    while (submitted == -EINTR) submitted = io_uring_submit_and_wait(&ring_, count);
    if (submitted < 0) return submitted;
    for (unsigned taken = 0; taken < count;) {
      io_uring_cqe* cqe = nullptr;
      const int rc = io_uring_wait_cqe(&ring_, &cqe);
      if (rc == -EINTR) continue;
      if (rc < 0) return rc;
      if (cqe->user_data < kResults) results[cqe->user_data] = cqe->res;
      io_uring_cqe_seen(&ring_, cqe);
      ++taken;
    }
    return 0;
  }

  // Goes on from byte `total` through a plain handle to the same file.
  Status ReadRestPlainly(const ProbeTarget& file, int64_t total, std::span<std::byte> buffer,
                         const std::function<void(const std::byte*, size_t)>& consume,
                         int64_t* size) {
    auto opened = OpenProbed(file);
    if (!opened) return Fail(std::move(opened.error()));
    const int fd = static_cast<int>(*opened);
    struct stat st;
    Status read;
    if (::fstat(fd, &st) != 0 || st.st_ino != status_.stx_ino ||
        st.st_dev != makedev(status_.stx_dev_major, status_.stx_dev_minor)) {
      read = Fail(ErrorCode::kIo, "read " + file.path + ": replaced while being read");
    } else if (::lseek(fd, total, SEEK_SET) != total) {
      read = Fail(platform::OsError("read", file.path, errno));
    } else {
      read = ReadToEnd(fd, file.path, buffer, consume, &total);
    }
    ::close(fd);
    if (read && size != nullptr) *size = total;
    return read;
  }

  io_uring ring_{};
  struct statx status_ {};
  bool ready_ = false;
  bool broken_ = false;
  int open_slot_ = -1;
  alignas(4096) std::byte second_piece_[kPiece];
  alignas(4096) std::byte more_pieces_[kPiecesPerCall][kPiece];
};

}  // namespace

std::optional<Status> StreamFileThroughRing(const ProbeTarget& file, std::span<std::byte> buffer,
                                            const std::function<void(const std::byte*, size_t)>& consume,
                                            int64_t* size) {
  if (!g_rings_enabled.load(std::memory_order_relaxed)) return std::nullopt;
  Ring* ring = Ring::ForThisThread(true);
  if (ring == nullptr) return std::nullopt;
  return ring->Stream(file, buffer, consume, size);
}

void ReleaseRingFiles() {
  if (Ring* ring = Ring::ForThisThread(false)) ring->CloseOpenFile();
}

void SetRingsEnabled(bool enabled) { g_rings_enabled = enabled; }

#else

std::optional<Status> StreamFileThroughRing(const ProbeTarget&, std::span<std::byte>,
                                            const std::function<void(const std::byte*, size_t)>&,
                                            int64_t*) {
  return std::nullopt;
}
void ReleaseRingFiles() {}
void SetRingsEnabled(bool) {}

#endif

}  // namespace tf::detail
