#include "internal/listfile/list_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "internal/http/http_get.h"
#include "internal/listfile/byte_pipe.h"
#include "internal/listfile/list_codec.h"
#include "internal/listfile/list_deflate.h"
#include "internal/listfile/list_inflate.h"
#include "platform/atomic_file.h"
#include "platform/fs.h"
#include "platform/stdio_file.h"

namespace tf {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Reads a local list file whole, up to `limit` bytes (and one more, to
// tell whether there is more).
Result<listcodec::CompressedList> ReadListFile(const std::string& path, size_t limit) {
  std::unique_ptr<std::FILE, FileCloser> file(platform::OpenStdioFile(path, "rb"));
  if (file == nullptr) return Fail(platform::OsError("open", path, errno));
  size_t expected = 0;
  if (auto status = platform::Stat(path); status && status->size > 0) {
    expected = static_cast<size_t>(std::min<int64_t>(status->size, static_cast<int64_t>(limit)));
  }
  platform::PageBuffer pages;
  size_t size = 0;
  for (;;) {
    if (size == pages.size()) {
      if (size > limit) break;
      // The file may have grown since it was examined: grow with it.
      const size_t capacity = std::min(limit + 1, std::max(expected + 1, size * 2));
      auto bigger = platform::PageBuffer::Reserve(capacity);
      if (!bigger) return Fail(std::move(bigger.error()));
      if (size > 0) std::memcpy(bigger->data(), pages.data(), size);
      pages = std::move(*bigger);
    }
    const size_t got = std::fread(pages.data() + size, 1, pages.size() - size, file.get());
    size += got;
    if (got == 0) {
      if (std::ferror(file.get())) return Fail(platform::OsError("read", path, errno));
      break;
    }
  }
  const bool cut_short = size > limit;
  return listcodec::CompressedList(std::move(pages), cut_short ? limit : size, cut_short);
}

// A list over HTTP is decoded while it arrives, on a helper thread: each
// piece is checked as it comes (zlib header, deflate data, message heads),
// so a body that is no list stops the transfer after its first bytes
// instead of being received whole, and the pipe between the two bounds
// what waits in memory.
Result<FileList> FetchList(const std::string& url) {
  constexpr size_t kReadAhead = size_t{1} << 20;
  listcodec::BytePipe pipe(kReadAhead);
  std::optional<Result<FileList>> decoded;
  // Set once the decoder has its answer: the transfer ends even while the
  // server holds back its next bytes.
  std::atomic<bool> answered{false};
  std::thread decoder([&] {
    decoded = listcodec::DecodeListFile([&pipe] { return pipe.Read(); });
    answered = true;
    pipe.CloseReading();
  });
  size_t received = 0;
  const Status fetched = http::HttpGetTo(url, [&](std::string_view piece) -> Status {
    received += piece.size();
    if (received > listcodec::kMaxListFileBytes) return Fail(listcodec::ListFileTooLarge());
    // The decoder has its answer (a list, or why there is none).
    if (!pipe.Write(piece)) return Fail(ErrorCode::kOther, "list file: read to its end");
    return {};
  }, &answered);
  pipe.CloseWriting(fetched ? std::nullopt : std::optional<Error>(fetched.error()));
  decoder.join();
  return std::move(*decoded);
}

}  // namespace

bool IsUrl(std::string_view source) {
  return source.starts_with("http://") || source.starts_with("https://");
}

// The list goes to a temporary file beside the target that replaces it
// only once complete and on stable storage: a save that fails part way
// (disk full, crash) leaves the previous list as it was.
//
// The list stream begins with its own length, which takes a pass over the
// list; that pass runs on a helper thread while the entries are encoded
// and compressed, and the head joins the stream as soon as it is ready.
Status SaveList(const FileList& list, const std::string& path) {
  auto file = platform::AtomicFileWriter::Create(path);
  if (!file) return Fail(std::move(file.error()));
  listcodec::ParallelZlibWriter zlib(
      [&file](std::string_view bytes) { return file->Write(bytes); });
  auto sizing = std::async(std::launch::async | std::launch::deferred,
                           [&list] { return listcodec::EncodeListStreamHead(list); });
  std::optional<Result<listcodec::ListStreamHead>> head;
  auto take_head = [&]() -> Status {
    head = sizing.get();
    if (!*head) return Fail((*head).error());
    return zlib.SetHead((*head)->bytes);
  };
  uint64_t entry_bytes = 0;
  const Status encoded = listcodec::EncodeEntries(
      list,
      [&](std::string_view piece) -> Status {
        TF_TRY(zlib.Write(piece));
        if (!head && sizing.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
          TF_TRY(take_head());
        }
        return {};
      },
      256 * 1024, &entry_bytes);
  if (!head) {
    const Status taken = take_head();  // also waits for the helper on failure
    if (!taken) return taken;
  }
  TF_TRY(encoded);
  // The length went out first; entries of another size would make the
  // file unreadable.
  if (entry_bytes != (*head)->entry_bytes) {
    return Fail(ErrorCode::kOther, "list file: internal error: entry sizes disagree");
  }
  TF_TRY(zlib.Finish());
  return file->Commit();
}

Result<FileList> LoadList(const std::string& source) {
  if (IsUrl(source)) return FetchList(source);
  auto input = ReadListFile(source, listcodec::kMaxListFileBytes);
  if (!input) return Fail(std::move(input.error()));
  return listcodec::DecodeListFile(std::move(*input));
}

}  // namespace tf
