// Test seam: which engine Md5UpdateMany hashes several streams with, so a
// test can run each one the CPU has, not only the one the work would pick.
#pragma once

#include <optional>
#include <vector>

#include "internal/digest/md5_streams.h"

namespace tf {

enum class Md5Engine {
  kOneStream,  // OpenSSL's MD5, one stream per thread
  kLanes8,     // 8 streams side by side in AVX2 vectors
  kLanes16,    // 16 streams side by side in AVX-512 vectors
};

/// The engines this build and CPU can run, kOneStream first.
std::vector<Md5Engine> Md5EnginesOfThisCpu();

const char* Md5EngineName(Md5Engine engine);

/// From now on Md5UpdateMany hashes calls of two streams or more with
/// `engine` (one of Md5EnginesOfThisCpu()); nullopt: as the work says.
void ForceMd5EngineForTesting(std::optional<Md5Engine> engine);

}  // namespace tf
