// MD5 (RFC 1321) of many byte streams that arrive in pieces.
//
// A download hashes every body while it streams. One MD5 is a serial chain
// of dependent steps, so a single stream leaves most of a core idle;
// Md5UpdateMany hashes several streams side by side in the lanes of one
// vector unit where the CPU has one and a few streams fill them: 16 with
// AVX-512, else 8 with AVX2. Otherwise it spreads the streams over the processors, one stream per
// thread at a time (the calling thread and a few kept helpers), each
// through OpenSSL's one-stream MD5. The results are the same either way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tf {

/// The running state of one stream.
struct Md5State {
  uint32_t abcd[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
  uint64_t length = 0;   // bytes fed so far
  uint8_t tail[64] = {};  // bytes of the unfinished block
  size_t tail_size = 0;
};

/// Feeds `size` bytes to one stream.
void Md5Update(Md5State& state, const uint8_t* data, size_t size);

/// One piece of one stream for Md5UpdateMany.
struct Md5Piece {
  Md5State* state;
  const uint8_t* data;
  size_t size;
};

/// Feeds each piece to its stream, hashing several streams at once. Pieces
/// of one stream are fed in the order given. Safe to call from several
/// threads at once, each with its own streams.
void Md5UpdateMany(std::span<const Md5Piece> pieces);

/// Finishes the stream and gives its digest as 32 lower-case hex digits.
/// The state is spent afterwards.
std::string Md5FinishHex(Md5State& state);

/// Whether Md5UpdateMany runs streams side by side on this CPU (AVX2 or
/// AVX-512).
bool Md5HasLanes();

}  // namespace tf
