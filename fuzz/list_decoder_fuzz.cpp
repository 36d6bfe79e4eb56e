// Feeds arbitrary bytes to the list reader, once as a list stream (the
// decoder alone) and once as a list file (the zlib layer, with and without
// the one-go decompression, which must agree).
//
// With TF_FUZZ_WRITE_SEEDS set to a directory, writes seed files there
// first: list files made by SaveList and the list streams inside them.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <span>
#include <string_view>

#include "internal/listfile/list_codec.h"
#include "internal/listfile/list_file.h"
#include "internal/listfile/list_inflate_testing.h"

namespace {

using namespace tf;

void WriteBytes(const std::string& path, const std::string& bytes) {
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

void WriteSeeds(const std::string& dir) {
  const std::string hash = "0123456789abcdef0123456789abcdef";
  FileList many;
  for (int i = 0; i < 40; ++i) {
    many["dir" + std::to_string(i % 3) + "/file" + std::to_string(i)] = {i % 4 ? hash : "",
                                                                        i * 1000 - 7};
  }
  const FileList lists[] = {
      {},
      {{"a/b.txt", {hash, 1234}}},
      {{"", {"", 0}}, {"x", {"", 5}}, {"neg", {"", -66}}, {"big", {hash, int64_t{1} << 40}}},
      many,
  };
  int n = 0;
  for (const FileList& list : lists) {
    const std::string name = dir + "/seed-" + std::to_string(n++);
    (void)SaveList(list, name + ".nfo");
    if (auto stream = listcodec::EncodeListStream(list)) WriteBytes(name + ".stream", *stream);
  }
}

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* dir = std::getenv("TF_FUZZ_WRITE_SEEDS"); dir != nullptr && *dir != '\0') {
    WriteSeeds(dir);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  (void)listcodec::DecodeListStream(bytes);

  listcodec::InflateOptions options;
  options.whole_stream_min = 32;
  auto file = listcodec::DecodeListFile(listcodec::CompressedList(std::string(bytes), false), options);
  options.allow_whole_stream = false;
  auto streamed =
      listcodec::DecodeListFile(listcodec::CompressedList(std::string(bytes), false), options);
  // The one-go path only ever speeds things up: same lists, same refusals.
  Check(file.has_value() == streamed.has_value());
  if (file) {
    Check(*file == *streamed);
  } else {
    Check(file.error().message == streamed.error().message);
  }
  // Arriving in small pieces (as over HTTP) changes nothing either.
  size_t at = 0;
  auto pieces = listcodec::DecodeListFile([&]() -> Result<std::span<const uint8_t>> {
    const size_t n = std::min<size_t>(7, size - at);
    at += n;
    return std::span<const uint8_t>(data + at - n, n);
  });
  Check(file.has_value() == pieces.has_value());
  if (file) Check(*file == *pieces);
  return 0;
}
