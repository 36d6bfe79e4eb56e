#include "internal/lists/key_hash.h"
#include "internal/lists/key_hash_testing.h"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tf {
namespace {

static_assert(testing::kListKeyHashKeyBytes == crypto_shorthash_KEYBYTES);

testing::ListKeyHashKey DrawKey() {
  // libsodium reads the OS's random source (getrandom, RtlGenRandom); a
  // process that can't have one must not run with a guessable key.
  if (sodium_init() < 0) {
    std::fputs("tallyforge: no random source for the list hash key\n", stderr);
    std::abort();
  }
  testing::ListKeyHashKey key;
  crypto_shorthash_keygen(key.data());
  return key;
}

// Drawn at the first use, which may come before main() (a list made by a
// static initializer) and from any thread.
testing::ListKeyHashKey& Key() {
  static testing::ListKeyHashKey key = DrawKey();
  return key;
}

uint32_t SipHash(std::string_view key) {
  return static_cast<uint32_t>(testing::ListKeyHashWith(Key(), key));
}

uint32_t (*g_hash)(std::string_view) = SipHash;

}  // namespace

uint32_t ListKeyHash(std::string_view key) { return g_hash(key); }

uint64_t ListKeyHash64(std::string_view key) { return testing::ListKeyHashWith(Key(), key); }

namespace testing {

uint64_t ListKeyHashWith(const ListKeyHashKey& hash_key, std::string_view key) {
  unsigned char out[crypto_shorthash_BYTES];
  crypto_shorthash(out, reinterpret_cast<const unsigned char*>(key.data()), key.size(),
                   hash_key.data());
  uint64_t hash = 0;
  std::memcpy(&hash, out, sizeof hash);
  return hash;
}

ScopedListKeyHash::ScopedListKeyHash(const ListKeyHashKey& hash_key)
    : saved_key_(Key()), saved_hash_(g_hash) {
  Key() = hash_key;
  g_hash = SipHash;
}

ScopedListKeyHash::ScopedListKeyHash(uint32_t (*hash)(std::string_view))
    : saved_key_(Key()), saved_hash_(g_hash) {
  g_hash = hash;
}

ScopedListKeyHash::~ScopedListKeyHash() {
  Key() = saved_key_;
  g_hash = saved_hash_;
}

}  // namespace testing
}  // namespace tf
