// The hash a FileList files its keys under.
//
// List keys come from whoever serves or changes a list file, so their
// hashes must not be predictable: keys picked to share a hash would make
// every lookup walk all of them. The hash is SipHash-2-4 (libsodium's
// short-input hash, made for hash tables fed by outside input) under a key
// drawn once per process from the OS's random source. Nothing outside the
// process can know it, and nothing that depends on it leaves the process.
#pragma once

#include <cstdint>
#include <string_view>

namespace tf {

/// The hash of `key` under this process's secret hash key, by which a
/// FileList's table files it. Thread-safe.
uint32_t ListKeyHash(std::string_view key);

/// The whole 64-bit hash of `key` under the same key, by which a FileList
/// orders the keys its table has no room for: keys that share their table
/// hash still differ here, so ordering them rarely needs their bytes.
/// Thread-safe.
uint64_t ListKeyHash64(std::string_view key);

}  // namespace tf
