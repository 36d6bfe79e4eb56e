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
#include <span>
#include <string>
#include <thread>

#include "base/alongside.h"
#include "base/text_bytes.h"
#include "internal/http/http_get.h"
#include "internal/listfile/byte_pipe.h"
#include "internal/listfile/list_codec.h"
#include "internal/listfile/list_deflate.h"
#include "internal/listfile/list_inflate.h"
#include "internal/listfile/progress_record.h"
#include "internal/listfile/release_check.h"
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
  // Backs the pages the file's bytes go to while they are read.
  std::jthread backing;
  size_t size = 0;
  for (;;) {
    if (size == pages.size()) {
      if (size > limit) break;
      // The file may have grown since it was examined: grow with it.
      const size_t capacity = std::min(limit + 1, std::max(expected + 1, size * 2));
      TF_TRY_ASSIGN(platform::PageBuffer bigger, platform::PageBuffer::Reserve(capacity));
      if (size > 0) std::memcpy(bigger.data(), pages.data(), size);
      backing = {};  // joined: the old pages go next
      pages = std::move(bigger);
      backing = pages.PopulateBeside(pages.size());
    }
    const size_t got = std::fread(pages.data() + size, 1, pages.size() - size, file.get());
    size += got;
    if (got == 0) {
      if (std::ferror(file.get())) return Fail(platform::OsError("read", path, errno));
      break;
    }
  }
  backing = {};
  const bool cut_short = size > limit;
  return listcodec::CompressedList(std::move(pages), cut_short ? limit : size, cut_short);
}

// A list over HTTP that needs no signature is decoded while it arrives,
// on a helper thread: each piece is checked as it comes (zlib header,
// deflate data, message heads), so a body that is no list stops the
// transfer after its first bytes instead of being received whole, and the
// pipe between the two bounds what waits in memory.
//
// A retry after a body cut short starts again from the first byte: the
// decoder of the cut body is dropped and a fresh one takes the new body.
class StreamingListFetch {
 public:
  StreamingListFetch() { Begin(); }
  ~StreamingListFetch() { End(Error{ErrorCode::kOther, "list file: transfer abandoned"}); }

  Result<FileList> Run(const std::string& url, const http::RetryPolicy& retry) {
    const Status fetched = http::HttpGetTo(
        url, [this](std::string_view piece) { return Take(piece); }, &done_, retry,
        [this] {
          End(Error{ErrorCode::kOther, "list file: transfer started again"});
          Begin();
        });
    End(fetched ? std::nullopt : std::optional<Error>(fetched.error()));
    return std::move(*decoded_);
  }

 private:
  static constexpr size_t kReadAhead = size_t{1} << 20;

  void Begin() {
    pipe_ = std::make_unique<listcodec::BytePipe>(kReadAhead);
    decoded_.reset();
    done_ = false;
    received_ = 0;
    decoder_ = std::thread([this, pipe = pipe_.get()] {
      decoded_ = listcodec::DecodeListFile([pipe] { return pipe->Read(); });
      done_ = true;
      pipe->CloseReading();
    });
  }

  void End(std::optional<Error> error) {
    if (!decoder_.joinable()) return;
    pipe_->CloseWriting(std::move(error));
    decoder_.join();
  }

  Status Take(std::string_view piece) {
    received_ += piece.size();
    if (received_ > listcodec::kMaxListFileBytes) return Fail(listcodec::ListFileTooLarge());
    // The decoder has its answer (a list, or why there is none).
    if (!pipe_->Write(piece)) return Fail(ErrorCode::kOther, "list file: read to its end");
    return {};
  }

  std::unique_ptr<listcodec::BytePipe> pipe_;
  std::optional<Result<FileList>> decoded_;
  // Set once no more bytes are wanted: the transfer ends even while the
  // server holds back its next bytes.
  std::atomic<bool> done_{false};
  size_t received_ = 0;
  std::thread decoder_;
};

// The whole body at `url`, of at most `limit` bytes (else `too_large`).
Result<std::string> FetchWhole(const std::string& url, size_t limit, const Error& too_large,
                               const http::RetryPolicy& retry) {
  std::string body;
  const Status fetched = http::HttpGetTo(url, [&](std::string_view piece) -> Status {
    if (body.size() + piece.size() > limit) return Fail(too_large);
    body.append(piece);
    return {};
  }, nullptr, retry, [&body] { body.clear(); });
  if (!fetched) return Fail(fetched.error());
  return body;
}

// A small file beside a list (its signature), from disk or by URL the same
// way as the list, with the same client settings. A source that holds
// more than `limit` bytes fails (kCorrupt).
Result<std::string> ReadBesideList(const std::string& source, size_t limit,
                                   const http::RetryPolicy& retry) {
  const Error too_large{ErrorCode::kCorrupt, source + ": more than expected"};
  if (IsUrl(source)) return FetchWhole(source, limit, too_large, retry);
  TF_TRY_ASSIGN(const auto file, ReadListFile(source, limit));
  if (file.cut_short()) return Fail(too_large);
  const auto bytes = file.bytes();
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// No list is given before its signature verified.
Status VerifySignature(const SignatureCheck& check, const std::string& source,
                       std::span<const uint8_t> list_file, const http::RetryPolicy& retry) {
  // One byte more than a signature holds tells a file that is too long.
  const auto signature = ReadBesideList(SignatureSource(source), kSignatureBytes + 1, retry);
  if (!signature) return VerifyListFile(check, list_file, Fail(signature.error()));
  return VerifyListFile(check, list_file, AsBytes(*signature));
}

int64_t SecondsNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The release statement beside the list, checked once the list's own
// signature verified.
Status VerifyRelease(const SignatureCheck& check, const std::string& source,
                     std::span<const uint8_t> list_file, const http::RetryPolicy& retry) {
  const auto statement =
      ReadBesideList(SourceBesideList(source, kReleaseSuffix), kMaxReleaseBytes, retry);
  Result<std::string> signature = Fail(ErrorCode::kNotFound, "not read");
  if (statement) {
    signature = ReadBesideList(SourceBesideList(source, kReleaseSignatureSuffix),
                               kSignatureBytes + 1, retry);
  }
  return CheckReleaseStatement(check, list_file, statement, signature, SecondsNow());
}

// The statement of a list about to be signed, with its signature. The
// serial goes on from the statement beside the list before, if any.
Result<SignedRelease> SignRelease(const ListKey& key, const std::string& path,
                                  std::span<const uint8_t> list_file,
                                  const ReleaseOptions& options) {
  if (options.channel.find_first_of("\r\n") != std::string::npos) {
    return Fail(ErrorCode::kInvalidArgument, "release channel may not hold a line break");
  }
  // A statement there that can't be read leaves the save undone: signing
  // on with a serial from this clock alone could put out one lower than
  // clients already hold, and they would refuse every list after it.
  std::optional<uint64_t> previous;
  const std::string previous_path = path + kReleaseSuffix;
  if (auto text = platform::ReadSmallFile(previous_path, kMaxReleaseBytes)) {
    auto statement = ParseReleaseStatement(*text);
    if (!statement) {
      return Fail(ErrorCode::kCorrupt,
                  previous_path + ": not a release statement, so its serial can't be continued");
    }
    previous = statement->serial;
  } else if (!text.error().IsNotFound()) {
    return Fail(std::move(text.error()));
  }
  SignedRelease release;
  release.statement = EncodeReleaseStatement(MakeReleaseStatement(
      list_file, SecondsNow(), previous, options.expires_days, options.channel));
  TF_TRY_ASSIGN(release.signature, SignListFile(key, AsBytes(release.statement)));
  return release;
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
namespace {

Status SaveListRecorded(const FileList& list, const std::string& path, const ListKey* sign_with,
                        const ReleaseOptions& release, std::string& own_temp) {
  // Where the temporary file gets a name, the record beside the list names
  // it first, so a kill leaves nothing the next save can't find.
  platform::AtomicWriteOptions options;
  options.before_naming = [&](const std::string& temp) -> Status {
    own_temp = temp;
    return AppendProgressRecord(path, ProgressEntry::Temporary(temp));
  };
  TF_TRY_ASSIGN(auto file, platform::AtomicFileWriter::Create(path, std::move(options)));
  // A signature covers the file's bytes as stored: a signed save keeps
  // them as they go out.
  std::string stored;
  listcodec::ParallelZlibWriter zlib([&](std::string_view bytes) {
    if (sign_with != nullptr) stored.append(bytes);
    return file.Write(bytes);
  });
  auto sizing = RunAlongside([&list] { return listcodec::EncodeListStreamHead(list); });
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
  TF_TRY(listcodec::CheckEntryBytes(**head, entry_bytes));
  TF_TRY(zlib.Finish());
  TF_TRY(AbsorbProgressRecord(path, own_temp));
  if (sign_with == nullptr) return file.Commit();
  TF_TRY_ASSIGN(const auto signature, SignListFile(*sign_with, AsBytes(stored)));
  TF_TRY_ASSIGN(const auto signed_release, SignRelease(*sign_with, path, AsBytes(stored), release));
  return CommitSignedList(path, signature, signed_release, [&file] { return file.Commit(); });
}

}  // namespace

Status SaveList(const FileList& list, const std::string& path, const ListKey* sign_with,
                const ReleaseOptions& release) {
  std::string own_temp;
  const Status saved = SaveListRecorded(list, path, sign_with, release, own_temp);
  // Put in place or removed by now: the record need not name it.
  ForgetTemporary(path, own_temp);
  return saved;
}

Result<FileList> LoadList(const std::string& source, const SignatureCheck& check,
                          const http::RetryPolicy& retry) {
  TF_TRY(CheckKeyUsable(check));
  if (IsUrl(source)) {
    if (!check.required) return StreamingListFetch().Run(source, retry);
    // The signature covers every byte, so the body is needed whole anyway;
    // none of it reaches the decoder before the signature vouched for it,
    // as the changed mirror signatures stop may have built it to hurt.
    TF_TRY_ASSIGN(auto body, FetchWhole(source, listcodec::kMaxListFileBytes,
                                        listcodec::ListFileTooLarge(), retry));
    TF_TRY(VerifySignature(check, source, AsBytes(body), retry));
    TF_TRY(VerifyRelease(check, source, AsBytes(body), retry));
    return listcodec::DecodeListFile(listcodec::CompressedList(std::move(body), false));
  }
  TF_TRY_ASSIGN(auto input, ReadListFile(source, listcodec::kMaxListFileBytes));
  if (check.required) {
    // A signed list is taken exactly as signed.
    TF_TRY(VerifySignature(check, source, input.bytes(), retry));
    TF_TRY(VerifyRelease(check, source, input.bytes(), retry));
    return listcodec::DecodeListFile(std::move(input));
  }
  auto list = listcodec::DecodeListFile(std::move(input));
  if (list) FoldProgress(ReadProgressRecord(source).entries, *list);
  return list;
}

bool IsUnreadableContent(const Error& load_error) { return load_error.code == ErrorCode::kCorrupt; }

}  // namespace tf
