#include "internal/delta/indexed_hash.h"

#include <vector>

#include "internal/delta/block_sums.h"
#include "internal/digest/file_probe_stream.h"
#include "internal/digest/md5_streams.h"
#include "platform/fs.h"

namespace tf::delta {

Result<IndexedFile> HashAndIndexFile(const ProbeTarget& file) {
  // The size only picks the block size and whether an index is wanted; the
  // index describes the bytes read, whatever the file does meanwhile.
  const auto status = platform::Stat(file.path);
  if (!status || status->size < kMinIndexedFileSize) {
    TF_TRY_ASSIGN(HashedFile hashed, HashFileAndSize(file));
    return IndexedFile{std::move(hashed), std::nullopt};
  }
  Md5State md5;
  BlockIndexBuilder builder(status->size);
  std::vector<std::byte> buffer(size_t{1} << 20);
  int64_t size = 0;
  TF_TRY(detail::StreamFile(
      file, buffer,
      [&](const std::byte* data, size_t length) {
        Md5Update(md5, reinterpret_cast<const uint8_t*>(data), length);
        builder.Update({data, length});
      },
      &size));
  IndexedFile indexed;
  indexed.hashed = {Md5FinishHex(md5), size};
  indexed.index = builder.Finish(*DigestBytes(indexed.hashed.hash));  // our own hex: always 16 bytes
  return indexed;
}

}  // namespace tf::delta
