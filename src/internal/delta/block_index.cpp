#include "internal/delta/block_index.h"

#include <cstring>

namespace tf::delta {
namespace {

constexpr std::string_view kMagic = "tfblocks";
constexpr size_t kHeaderSize = 40;
constexpr size_t kRecordSize = 8;
constexpr uint32_t kSmallestBlock = 4096;
constexpr uint32_t kLargestBlock = uint32_t{1} << 30;
constexpr size_t kMostBlocks = size_t{1} << 22;

void PutLe(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

uint64_t GetLe(std::string_view in, size_t at, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) {
    value |= uint64_t{static_cast<uint8_t>(in[at + static_cast<size_t>(i)])} << (8 * i);
  }
  return value;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

uint32_t BlockIndex::BlockLength(size_t i) const {
  const int64_t start = static_cast<int64_t>(i) * block_size;
  const int64_t rest = file_size - start;
  return rest >= block_size ? block_size : static_cast<uint32_t>(rest);
}

uint32_t BlockSizeFor(int64_t file_size) {
  uint32_t size = kSmallestBlock;
  while (size < kLargestBlock && BlockCount(file_size, size) > kMostBlocks) size *= 2;
  return size;
}

size_t BlockCount(int64_t file_size, uint32_t block_size) {
  if (file_size <= 0 || block_size == 0) return 0;
  return static_cast<size_t>((file_size + block_size - 1) / block_size);
}

std::string EncodeBlockIndex(const BlockIndex& index) {
  std::string out;
  out.reserve(kHeaderSize + kRecordSize * index.blocks.size());
  out += kMagic;
  out += static_cast<char>(1);
  out += static_cast<char>(4);
  out += static_cast<char>(4);
  out += static_cast<char>(0);
  PutLe(out, index.block_size, 4);
  PutLe(out, static_cast<uint64_t>(index.file_size), 8);
  out.append(reinterpret_cast<const char*>(index.digest.data()), index.digest.size());
  for (const BlockSums& sums : index.blocks) {
    PutLe(out, sums.weak, 4);
    PutLe(out, sums.strong, 4);
  }
  return out;
}

Result<BlockIndex> DecodeBlockIndex(std::string_view body) {
  auto corrupt = [](const char* why) {
    return Fail(ErrorCode::kCorrupt, std::string("malformed block index: ") + why);
  };
  if (body.size() < kHeaderSize || body.substr(0, kMagic.size()) != kMagic) {
    return corrupt("not a block index");
  }
  if (body[8] != 1 || body[9] != 4 || body[10] != 4 || body[11] != 0) {
    return corrupt("unknown version or layout");
  }
  BlockIndex index;
  index.block_size = static_cast<uint32_t>(GetLe(body, 12, 4));
  const uint64_t file_size = GetLe(body, 16, 8);
  if (index.block_size < kSmallestBlock || index.block_size > kLargestBlock ||
      (index.block_size & (index.block_size - 1)) != 0) {
    return corrupt("bad block size");
  }
  if (file_size > (uint64_t{1} << 62)) return corrupt("bad file size");
  index.file_size = static_cast<int64_t>(file_size);
  std::memcpy(index.digest.data(), body.data() + 24, index.digest.size());
  const size_t count = BlockCount(index.file_size, index.block_size);
  // Checked before anything is reserved: the record count follows from
  // the body's own length, never from what the header announces alone.
  if ((body.size() - kHeaderSize) % kRecordSize != 0 ||
      (body.size() - kHeaderSize) / kRecordSize != count) {
    return corrupt("block count does not match the file size");
  }
  index.blocks.resize(count);
  for (size_t i = 0; i < count; ++i) {
    const size_t at = kHeaderSize + i * kRecordSize;
    index.blocks[i] = {static_cast<uint32_t>(GetLe(body, at, 4)),
                       static_cast<uint32_t>(GetLe(body, at + 4, 4))};
  }
  return index;
}

bool IndexSizeAcceptable(int64_t body_size, int64_t listed_size) {
  return body_size >= 0 && listed_size >= 0 && body_size <= listed_size / 100 + 64 * 1024;
}

Result<std::array<uint8_t, 16>> DigestBytes(std::string_view hex) {
  std::array<uint8_t, 16> bytes{};
  if (hex.size() != 32) return Fail(ErrorCode::kCorrupt, "not an MD5 digest");
  for (size_t i = 0; i < 16; ++i) {
    const int high = HexValue(hex[2 * i]);
    const int low = HexValue(hex[2 * i + 1]);
    if (high < 0 || low < 0) return Fail(ErrorCode::kCorrupt, "not an MD5 digest");
    bytes[i] = static_cast<uint8_t>(high * 16 + low);
  }
  return bytes;
}

}  // namespace tf::delta
