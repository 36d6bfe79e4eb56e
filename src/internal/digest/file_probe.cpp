#include "internal/digest/file_probe.h"

#include <openssl/evp.h>

#include <mutex>
#include <vector>

#include "internal/digest/file_probe_stream.h"
#include "internal/digest/md5_streams.h"
#include "platform/fs.h"

namespace tf {
namespace {

constexpr size_t kPieceSize = 32 * 1024;
// A file up to this size waits whole for the others it is hashed beside.
constexpr size_t kHeldMost = 64 * 1024;

// OpenSSL 3 looks the algorithm up on every init unless it is fetched once;
// that lookup takes a global lock, which hashing tasks would fight over.
const EVP_MD* Md5() {
  static const EVP_MD* const md = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "MD5", nullptr);
    return fetched != nullptr ? fetched : EVP_md5();
  }();
  return md;
}

// Digest contexts are reused from file to file. They wait in a shared
// stack rather than in a thread_local object: an object with a destructor
// in thread-local storage crashes at thread exit under mingw's emulated
// TLS. The stack holds one context per thread that hashes at once.
class ContextPool {
 public:
  EVP_MD_CTX* Take() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        EVP_MD_CTX* ctx = idle_.back();
        idle_.pop_back();
        return ctx;
      }
    }
    return EVP_MD_CTX_new();
  }

  void Give(EVP_MD_CTX* ctx) {
    std::lock_guard lock(mutex_);
    idle_.push_back(ctx);
  }

 private:
  std::mutex mutex_;
  std::vector<EVP_MD_CTX*> idle_;
};

// Never destroyed: a hashing thread may still give a context back while
// the process exits.
ContextPool& Contexts() {
  static ContextPool* const pool = new ContextPool;
  return *pool;
}

class LeasedContext {
 public:
  LeasedContext() : ctx_(Contexts().Take()) {}
  ~LeasedContext() {
    if (ctx_ != nullptr) Contexts().Give(ctx_);
  }
  LeasedContext(const LeasedContext&) = delete;
  LeasedContext& operator=(const LeasedContext&) = delete;
  EVP_MD_CTX* get() const { return ctx_; }

 private:
  EVP_MD_CTX* ctx_;
};

std::string ToLowerHex(const unsigned char* bytes, unsigned int count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex(static_cast<size_t>(count) * 2, '\0');
  for (unsigned int i = 0; i < count; ++i) {
    hex[2 * i] = kDigits[bytes[i] >> 4];
    hex[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
  return hex;
}

}  // namespace

ProbeFolder::ProbeFolder(const std::string& folder) {
  if (auto root = platform::BeneathRoot::Open(folder, false, 0)) root_ = std::move(*root);
}

namespace detail {

Result<intptr_t> OpenProbed(const ProbeTarget& file, int64_t* size) {
  const platform::BeneathRoot* root = file.folder != nullptr ? file.folder->root() : nullptr;
  if (root != nullptr && file.relative != nullptr) {
    return platform::OpenRegularFileBeneath(*root, file.relative, file.path, size);
  }
  return platform::OpenRegularFile(file.path, size);
}

}  // namespace detail

Result<std::string> FastFileMD5(const std::string& path) {
  return FastFileMD5(ProbeTarget{path});
}

Result<std::string> FastFileMD5(const ProbeTarget& file) {
  TF_TRY_ASSIGN(HashedFile hashed, HashFileAndSize(file));
  return std::move(hashed.hash);
}

Result<HashedFile> HashFileAndSize(const ProbeTarget& file) {
  const std::string& path = file.path;
  const LeasedContext leased;
  EVP_MD_CTX* ctx = leased.get();
  if (ctx == nullptr || EVP_DigestInit_ex(ctx, Md5(), nullptr) != 1) {
    return Fail(ErrorCode::kOther, "md5 " + path + ": digest unavailable");
  }
  // Page-aligned, which lets the kernel copy file pages in whole.
  alignas(4096) std::byte buffer[kPieceSize];
  HashedFile hashed;
  TF_TRY(detail::StreamFile(
      file, buffer,
      [ctx](const std::byte* data, size_t size) { EVP_DigestUpdate(ctx, data, size); },
      &hashed.size));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  if (EVP_DigestFinal_ex(ctx, digest, &digest_size) != 1) {
    return Fail(ErrorCode::kOther, "md5 " + path + ": digest failed");
  }
  hashed.hash = ToLowerHex(digest, digest_size);
  return hashed;
}

void HashFilesSideBySide(std::span<const ProbeTarget> files, std::span<Result<HashedFile>> hashed) {
  // What a file holds back: the bytes read but not hashed yet.
  struct Held {
    Md5State state;
    std::string bytes;
    int64_t size = 0;
  };
  std::vector<Held> held(files.size());
  std::vector<Md5Piece> pieces;
  alignas(4096) std::byte buffer[kPieceSize];
  for (size_t i = 0; i < files.size(); ++i) {
    Held& file = held[i];
    const Status read = detail::StreamFile(
        files[i], buffer,
        [&file](const std::byte* data, size_t size) {
          if (file.bytes.size() + size <= kHeldMost) {
            file.bytes.append(reinterpret_cast<const char*>(data), size);
            return;
          }
          if (!file.bytes.empty()) {
            Md5Update(file.state, reinterpret_cast<const uint8_t*>(file.bytes.data()),
                      file.bytes.size());
            file.bytes.clear();
          }
          Md5Update(file.state, reinterpret_cast<const uint8_t*>(data), size);
        },
        &file.size);
    if (!read) {
      hashed[i] = Fail(read.error());
      continue;
    }
    hashed[i] = HashedFile{};
    if (!file.bytes.empty()) {
      pieces.push_back({&file.state, reinterpret_cast<const uint8_t*>(file.bytes.data()),
                        file.bytes.size()});
    }
  }
  Md5UpdateMany(pieces);
  for (size_t i = 0; i < files.size(); ++i) {
    if (hashed[i]) *hashed[i] = HashedFile{Md5FinishHex(held[i].state), held[i].size};
  }
}

int64_t FileSize(const std::string& path) {
  const auto status = platform::Stat(path);
  return status ? status->size : 0;
}

}  // namespace tf
