#include "internal/lists/list_file.h"

#include <cerrno>
#include <cstdio>
#include <memory>

#include "internal/http/http_get.h"
#include "internal/lists/list_codec.h"
#include "internal/lists/list_deflate.h"
#include "internal/lists/list_inflate.h"
#include "platform/atomic_file.h"
#include "platform/fs.h"

namespace tf {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Reads a local list file whole, up to `limit` bytes.
Result<listcodec::CompressedList> ReadListFile(const std::string& path, size_t limit) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (file == nullptr) return Fail(platform::OsError("open", path, errno));
  listcodec::CompressedList input;
  if (auto status = platform::Stat(path); status && status->size > 0) {
    input.bytes.reserve(static_cast<size_t>(std::min<int64_t>(status->size, static_cast<int64_t>(limit))) + 1);
  }
  constexpr size_t kPiece = size_t{4} << 20;
  // One byte past the limit tells whether there is more.
  while (input.bytes.size() <= limit) {
    const size_t old_size = input.bytes.size();
    const size_t want = std::min(kPiece, limit + 1 - old_size);
    size_t got = 0;
    input.bytes.resize_and_overwrite(old_size + want, [&](char* data, size_t) {
      got = std::fread(data + old_size, 1, want, file.get());
      return old_size + got;
    });
    if (got < want) {
      if (std::ferror(file.get())) return Fail(platform::OsError("read", path, errno));
      break;
    }
  }
  if (input.bytes.size() > limit) {
    input.bytes.resize(limit);
    input.cut_short = true;
  }
  return input;
}

Result<listcodec::CompressedList> FetchListFile(const std::string& url, size_t limit) {
  auto body = http::HttpGet(url, limit);
  if (!body) return Fail(std::move(body.error()));
  return listcodec::CompressedList{std::move(body->bytes), body->cut_short};
}

}  // namespace

bool IsUrl(std::string_view source) {
  return source.starts_with("http://") || source.starts_with("https://");
}

// The list goes to a temporary file beside the target that replaces it
// only once complete and on stable storage: a save that fails part way
// (disk full, crash) leaves the previous list as it was.
Status SaveList(const FileList& list, const std::string& path) {
  auto file = platform::AtomicFileWriter::Create(path);
  if (!file) return Fail(std::move(file.error()));
  listcodec::ParallelZlibWriter zlib(
      [&file](std::string_view bytes) { return file->Write(bytes); });
  TF_TRY(listcodec::EncodeListStream(
      list, [&zlib](std::string_view piece) { return zlib.Write(piece); }));
  TF_TRY(zlib.Finish());
  return file->Commit();
}

Result<FileList> LoadList(const std::string& source) {
  auto input = IsUrl(source) ? FetchListFile(source, listcodec::kMaxListFileBytes)
                             : ReadListFile(source, listcodec::kMaxListFileBytes);
  if (!input) return Fail(std::move(input.error()));
  return listcodec::DecodeListFile(std::move(*input));
}

}  // namespace tf
