#include "internal/digest/file_probe_uring.h"

#if TF_HAVE_LIBURING
#include <errno.h>
#include <fcntl.h>
#include <liburing.h>

#include <atomic>
#include <memory>
#include <optional>

#include "platform/fs.h"
#endif

namespace tf::detail {

#if TF_HAVE_LIBURING
namespace {

std::atomic<bool> g_rings_enabled{true};

constexpr size_t kPiece = 32 * 1024;
constexpr unsigned kSlots = 2;           // registered file slots, used in turn
constexpr uint64_t kCurrentPosition = static_cast<uint64_t>(-1);

enum Op : uint64_t { kClose = 1, kOpen, kFirstRead, kSecondRead, kRead };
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

  Status Stream(int base, const char* name, const std::string& path, std::span<std::byte> buffer,
                const std::function<void(const std::byte*, size_t)>& consume, int64_t* size) {
    const unsigned slot = open_slot_ < 0 ? 0 : static_cast<unsigned>(open_slot_ + 1) % kSlots;
    unsigned expected = 3;
    if (open_slot_ >= 0) {
      io_uring_sqe* close = io_uring_get_sqe(&ring_);
      io_uring_prep_close_direct(close, static_cast<unsigned>(open_slot_));
      close->user_data = kClose;
      ++expected;
      open_slot_ = -1;
    }
    // Hard links run every step whatever the one before gave, so each
    // result can be read on its own; steps after a failed open fail too.
    io_uring_sqe* open = io_uring_get_sqe(&ring_);
    io_uring_prep_openat_direct(open, base, name, O_RDONLY, 0, slot);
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
    if (results[kOpen] < 0) return Fail(platform::OsError("open", path, -results[kOpen]));
    open_slot_ = static_cast<int>(slot);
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
    // end (the reads after it hear it too).
    while (results[kFirstRead] > 0 && last > 0) {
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
        if (last < 0) return Fail(platform::OsError("read", path, -last));
        if (last > 0) consume(more_pieces_[i], static_cast<size_t>(last));
        total += last;
      }
    }
    if (size != nullptr) *size = total;
    return {};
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
    for (int op : {IORING_OP_OPENAT, IORING_OP_READ, IORING_OP_CLOSE}) {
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

  io_uring ring_{};
  bool ready_ = false;
  bool broken_ = false;
  int open_slot_ = -1;
  alignas(4096) std::byte second_piece_[kPiece];
  alignas(4096) std::byte more_pieces_[kPiecesPerCall][kPiece];
};

}  // namespace

std::optional<Status> StreamFileThroughRing(int base, const char* name, const std::string& path,
                                            std::span<std::byte> buffer,
                                            const std::function<void(const std::byte*, size_t)>& consume,
                                            int64_t* size) {
  if (!g_rings_enabled.load(std::memory_order_relaxed)) return std::nullopt;
  Ring* ring = Ring::ForThisThread(true);
  if (ring == nullptr) return std::nullopt;
  return ring->Stream(base, name, path, buffer, consume, size);
}

void ReleaseRingFiles() {
  if (Ring* ring = Ring::ForThisThread(false)) ring->CloseOpenFile();
}

void SetRingsEnabled(bool enabled) { g_rings_enabled = enabled; }

#else

std::optional<Status> StreamFileThroughRing(int, const char*, const std::string&,
                                            std::span<std::byte>,
                                            const std::function<void(const std::byte*, size_t)>&,
                                            int64_t*) {
  return std::nullopt;
}
void ReleaseRingFiles() {}
void SetRingsEnabled(bool) {}

#endif

}  // namespace tf::detail
