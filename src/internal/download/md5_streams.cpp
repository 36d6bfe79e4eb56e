/*
 * Computes MD5 digests incrementally, for one stream at a time or for up to 16 streams side by
 * side in AVX-512 registers. Both ways in go through SplitPiece, which tops up the partial block
 * kept in the state, stores the new leftover bytes and yields the run of whole blocks between
 * them. Such a run goes either to ScalarBlocks or, through RunInLanes, to LaneBlocks; both advance
 * the same four state words, so a stream may change path from one update to the next. Md5FinishHex
 * comes last: it pads the stream through the ordinary update and prints the state.
 */
#include "internal/download/md5_streams.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
// Only compiles the vector code in. The functions carry their own target attribute, so the rest of
// the file doesn't need AVX-512, and CpuHasLanes() must be true before any of them runs.
#define TF_MD5_AVX512 1
#endif

namespace tf {
namespace {

// One additive constant per step, used by both the scalar and the vector path: entry i is the
// integer part of 2^32 * |sin(i + 1)|.
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
    0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
    0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
    0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
    0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
    0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
    0xeb86d391};

// Rotation per step for the scalar path. The vector path takes the same numbers as TF_ROUND4
// arguments, so the two must agree.
constexpr int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// Which message word step i reads.
constexpr int WordOf(int i) {
  if (i < 16) return i;
  // Step 17 reads word (5 * 17 + 1) % 16 = 6. In each group of 16 steps every word is read exactly
  // once.
  if (i < 32) return (5 * i + 1) % 16;
  if (i < 48) return (3 * i + 5) % 16;
  return (7 * i) % 16;
}

// `s` must be 1 to 31, as a shift by 32 would be undefined; kShift stays within 4 to 23.
inline uint32_t Rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

// Assembling the word from bytes works at any alignment and on any host byte order.
inline uint32_t LoadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void ScalarBlocks(uint32_t abcd[4], const uint8_t* data, size_t blocks) {
  for (size_t blk = 0; blk < blocks; ++blk, data += 64) {
    uint32_t m[16];
    for (int k = 0; k < 16; ++k) m[k] = LoadLe32(data + 4 * k);
    uint32_t a = abcd[0], b = abcd[1], c = abcd[2], d = abcd[3];
    for (int i = 0; i < 64; ++i) {
      uint32_t f;
      if (i < 16) {
        f = (b & c) | (~b & d);
      } else if (i < 32) {
        f = (b & d) | (c & ~d);
      } else if (i < 48) {
        f = b ^ c ^ d;
      } else {
        f = c ^ (b | ~d);
      }
      // The sum wraps modulo 2^32, as MD5 requires, which is why all of this is unsigned.
      const uint32_t next = b + Rotl(a + f + m[WordOf(i)] + kSine[i], kShift[i]);
      a = d;
      d = c;
      c = b;
      b = next;
    }
    // The block's result is added to the state it began with, so a, b, c and d must be reloaded
    // from abcd for each block.
    abcd[0] += a;
    abcd[1] += b;
    abcd[2] += c;
    abcd[3] += d;
  }
}

#ifdef TF_MD5_AVX512
constexpr int kLanes = 16;

// One step for all lanes; F is a three-input boolean function given as a
// vpternlogd truth table over (b, c, d).
template <int kTable, int kShiftBits>
__attribute__((target("avx512f"), always_inline)) inline void Step(__m512i& a, __m512i b,
                                                                   __m512i c, __m512i d,
                                                                   __m512i word, uint32_t k) {
  const __m512i f = _mm512_ternarylogic_epi32(b, c, d, kTable);
  __m512i sum = _mm512_add_epi32(_mm512_add_epi32(a, f),
                                 _mm512_add_epi32(word, _mm512_set1_epi32(static_cast<int>(k))));
  // The new value replaces `a` in place. ScalarBlocks moves its four variables instead; here the
  // caller rotates the argument names, and after four steps they line up again.
  a = _mm512_add_epi32(b, _mm512_rol_epi32(sum, kShiftBits));
}

// Turns 16 rows (one 64-byte block per lane) into 16 columns (word k of
// every lane).
__attribute__((target("avx512f"))) void Transpose(__m512i r[16]) {
  __m512i t[16], u[16];
  // Interleaves 32-bit words of neighbouring rows, then 64-bit pairs, and finally moves whole
  // 128-bit parts, because the unpack instructions work only within each 128-bit part.
  for (int i = 0; i < 16; i += 2) {
    t[i] = _mm512_unpacklo_epi32(r[i], r[i + 1]);
    t[i + 1] = _mm512_unpackhi_epi32(r[i], r[i + 1]);
  }
  for (int g = 0; g < 4; ++g) {
    const __m512i* p = &t[4 * g];  // rows 4g..4g+3
    u[4 * g + 0] = _mm512_unpacklo_epi64(p[0], p[2]);
    u[4 * g + 1] = _mm512_unpackhi_epi64(p[0], p[2]);
    u[4 * g + 2] = _mm512_unpacklo_epi64(p[1], p[3]);
    u[4 * g + 3] = _mm512_unpackhi_epi64(p[1], p[3]);
  }
  // u[4g + c] holds, in its 128-bit part q, word c + 4q of rows 4g..4g+3.
  for (int c = 0; c < 4; ++c) {
    // 0x44 picks parts 0 and 1 of both inputs and 0xEE parts 2 and 3. Below, 0x88 picks the even
    // parts and 0xDD the odd ones, so r[c + 4] gathers part 1 of all four row groups, which is
    // word c + 4 of each lane.
    const __m512i v0 = _mm512_shuffle_i32x4(u[c], u[4 + c], 0x44);
    const __m512i v1 = _mm512_shuffle_i32x4(u[c], u[4 + c], 0xEE);
    const __m512i w0 = _mm512_shuffle_i32x4(u[8 + c], u[12 + c], 0x44);
    const __m512i w1 = _mm512_shuffle_i32x4(u[8 + c], u[12 + c], 0xEE);
    r[c] = _mm512_shuffle_i32x4(v0, w0, 0x88);
    r[c + 4] = _mm512_shuffle_i32x4(v0, w0, 0xDD);
    r[c + 8] = _mm512_shuffle_i32x4(v1, w1, 0x88);
    r[c + 12] = _mm512_shuffle_i32x4(v1, w1, 0xDD);
  }
}

// Runs `blocks` blocks through every lane; lane l reads from data[l].
// state[w][l] is word w of lane l's state.
__attribute__((target("avx512f"))) void LaneBlocks(uint32_t state[4][kLanes],
                                                   const uint8_t* const data[kLanes],
                                                   size_t blocks) {
  __m512i a0 = _mm512_loadu_si512(state[0]);
  __m512i b0 = _mm512_loadu_si512(state[1]);
  __m512i c0 = _mm512_loadu_si512(state[2]);
  __m512i d0 = _mm512_loadu_si512(state[3]);
  for (size_t blk = 0; blk < blocks; ++blk) {
    __m512i m[16];
    // Every lane needs 64 * blocks readable bytes, idle ones included. The loads need no alignment
    // and no byte swap, since x86 is little-endian like MD5.
    for (int l = 0; l < kLanes; ++l) m[l] = _mm512_loadu_si512(data[l] + 64 * blk);
    Transpose(m);
    __m512i a = a0, b = b0, c = c0, d = d0;
#define TF_ROUND4(table, i, s0, s1, s2, s3)                   \
  Step<table, s0>(a, b, c, d, m[WordOf(i)], kSine[i]);        \
  Step<table, s1>(d, a, b, c, m[WordOf(i + 1)], kSine[i + 1]); \
  Step<table, s2>(c, d, a, b, m[WordOf(i + 2)], kSine[i + 2]); \
  Step<table, s3>(b, c, d, a, m[WordOf(i + 3)], kSine[i + 3]);
    // Truth tables: 0xCA = b ? c : d, 0xE4 = d ? b : c, 0x96 = b ^ c ^ d,
    // 0x39 = c ^ (b | ~d).
    TF_ROUND4(0xCA, 0, 7, 12, 17, 22)
    TF_ROUND4(0xCA, 4, 7, 12, 17, 22)
    TF_ROUND4(0xCA, 8, 7, 12, 17, 22)
    TF_ROUND4(0xCA, 12, 7, 12, 17, 22)
    TF_ROUND4(0xE4, 16, 5, 9, 14, 20)
    TF_ROUND4(0xE4, 20, 5, 9, 14, 20)
    TF_ROUND4(0xE4, 24, 5, 9, 14, 20)
    TF_ROUND4(0xE4, 28, 5, 9, 14, 20)
    TF_ROUND4(0x96, 32, 4, 11, 16, 23)
    TF_ROUND4(0x96, 36, 4, 11, 16, 23)
    TF_ROUND4(0x96, 40, 4, 11, 16, 23)
    TF_ROUND4(0x96, 44, 4, 11, 16, 23)
    TF_ROUND4(0x39, 48, 6, 10, 15, 21)
    TF_ROUND4(0x39, 52, 6, 10, 15, 21)
    TF_ROUND4(0x39, 56, 6, 10, 15, 21)
    TF_ROUND4(0x39, 60, 6, 10, 15, 21)
#undef TF_ROUND4
    a0 = _mm512_add_epi32(a0, a);
    b0 = _mm512_add_epi32(b0, b);
    c0 = _mm512_add_epi32(c0, c);
    d0 = _mm512_add_epi32(d0, d);
  }
  _mm512_storeu_si512(state[0], a0);
  _mm512_storeu_si512(state[1], b0);
  _mm512_storeu_si512(state[2], c0);
  _mm512_storeu_si512(state[3], d0);
}

bool CpuHasLanes() {
  static const bool has = __builtin_cpu_supports("avx512f");
  return has;
}
#endif

// Whole blocks of one piece, after its state's tail has been completed.
struct BlockRun {
  Md5State* state;
  // Points into the caller's piece without a copy, so the bytes must stay in place until the run
  // has been hashed.
  const uint8_t* data;
  size_t blocks;
};

// Completes the state's pending block from the front of the piece; gives
// the whole blocks that follow and keeps the rest as the new tail.
BlockRun SplitPiece(const Md5Piece& piece) {
  Md5State& s = *piece.state;
  const uint8_t* data = piece.data;
  size_t size = piece.size;
  s.length += size;
  if (s.tail_size > 0) {
    const size_t take = std::min(size, 64 - s.tail_size);
    std::memcpy(s.tail + s.tail_size, data, take);
    s.tail_size += take;
    data += take;
    size -= take;
    // Still short of a block: all input went into the tail. With 10 bytes held and 20 given, the
    // tail grows to 30 and there are no blocks to run.
    if (s.tail_size < 64) return {&s, data, 0};
    ScalarBlocks(s.abcd, s.tail, 1);
    s.tail_size = 0;
  }
  const size_t blocks = size / 64;
  const size_t rest = size % 64;
  // With 10 bytes held and 200 given, 54 complete the block, leaving 146: two whole blocks and a
  // new tail of 18.
  std::memcpy(s.tail, data + blocks * 64, rest);
  s.tail_size = rest;
  return {&s, data, blocks};
}

#ifdef TF_MD5_AVX512
// Keeps the lanes busy: each lane works on one run; when runs of unequal
// length share the lanes, the vector advances by the shortest and refills
// the lanes that ran dry.
void RunInLanes(std::span<BlockRun> runs) {
  size_t next = 0;
  std::array<BlockRun*, kLanes> lane{};
  alignas(64) uint32_t state[4][kLanes];
  const uint8_t* data[kLanes];
  auto fill = [&](int l) {
    while (next < runs.size() && runs[next].blocks == 0) ++next;
    if (next == runs.size()) {
      lane[l] = nullptr;
      return;
    }
    lane[l] = &runs[next++];
    for (int w = 0; w < 4; ++w) state[w][l] = lane[l]->state->abcd[w];
  };
  for (int l = 0; l < kLanes; ++l) fill(l);
  for (;;) {
    int active = 0;
    size_t step = SIZE_MAX;
    for (int l = 0; l < kLanes; ++l) {
      if (lane[l] != nullptr) {
        ++active;
        // Runs of 10, 3 and 5 blocks advance by 3, then by 2; the 5 blocks left of the first then
        // go to the plain loop.
        step = std::min(step, lane[l]->blocks);
      }
    }
    if (active == 0) return;
    // A lane is empty only once no runs are left to hand out, so nothing is waiting behind this
    // last one.
    if (active == 1) {
      // One stream left: the plain loop is as fast and wastes no lanes.
      for (int l = 0; l < kLanes; ++l) {
        if (lane[l] == nullptr) continue;
        // While a run occupies a lane its current state lives in the `state` columns; it must be
        // copied back before ScalarBlocks continues from it.
        for (int w = 0; w < 4; ++w) lane[l]->state->abcd[w] = state[w][l];
        ScalarBlocks(lane[l]->state->abcd, lane[l]->data, lane[l]->blocks);
        lane[l] = nullptr;
      }
      continue;
    }
    // Any busy lane will do as a source, because `step` is the shortest remaining run and so stays
    // within its bytes.
    const uint8_t* any = nullptr;
    for (int l = 0; l < kLanes && any == nullptr; ++l) {
      if (lane[l] != nullptr) any = lane[l]->data;
    }
    // Idle lanes read a busy lane's bytes; their results are dropped.
    for (int l = 0; l < kLanes; ++l) data[l] = lane[l] != nullptr ? lane[l]->data : any;
    LaneBlocks(state, data, step);
    for (int l = 0; l < kLanes; ++l) {
      if (lane[l] == nullptr) continue;
      lane[l]->data += 64 * step;
      lane[l]->blocks -= step;
      if (lane[l]->blocks == 0) {
        // Must come before fill(), which overwrites this column with the next run's state.
        for (int w = 0; w < 4; ++w) lane[l]->state->abcd[w] = state[w][l];
        fill(l);
      }
    }
  }
}
#endif

}  // namespace

void Md5Update(Md5State& state, const uint8_t* data, size_t size) {
  const BlockRun run = SplitPiece({&state, data, size});
  ScalarBlocks(state.abcd, run.data, run.blocks);
}

void Md5UpdateMany(std::span<const Md5Piece> pieces) {
#ifdef TF_MD5_AVX512
  // A single piece gains nothing from lanes and takes the scalar path.
  if (pieces.size() > 1 && CpuHasLanes()) {
    constexpr size_t kBatch = 64;
    // A fixed array avoids allocation; 130 pieces are handled as 64, 64 and 2.
    BlockRun runs[kBatch];
    while (!pieces.empty()) {
      const size_t n = std::min(kBatch, pieces.size());
      for (size_t i = 0; i < n; ++i) runs[i] = SplitPiece(pieces[i]);
      RunInLanes(std::span(runs, n));
      pieces = pieces.subspan(n);
    }
    return;
  }
#endif
  for (const Md5Piece& piece : pieces) Md5Update(*piece.state, piece.data, piece.size);
}

std::string Md5FinishHex(Md5State& state) {
  const uint64_t bits = state.length * 8;
  uint8_t pad[72] = {0x80};
  // Pads to 56 bytes modulo 64, leaving room for the 8-byte length. A tail of 55 takes 1 byte; a
  // tail of 56 no longer fits and takes 64, which with the length fills all 72 bytes of `pad`.
  const size_t pad_size = (state.tail_size < 56 ? 56 : 120) - state.tail_size;
  for (int i = 0; i < 8; ++i) pad[pad_size + i] = static_cast<uint8_t>(bits >> (8 * i));
  // Md5Update counts the padding as input too, so the true length is put back afterwards. The
  // state words are not restored: they now hold the digest, and the stream can't be continued.
  const uint64_t length = state.length;
  Md5Update(state, pad, pad_size + 8);
  state.length = length;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex(32, '0');
  for (int w = 0; w < 4; ++w) {
    for (int byte = 0; byte < 4; ++byte) {
      // Lowest byte first: a first word of 0xd98c1dd4 prints as "d41d8cd9".
      const uint8_t v = static_cast<uint8_t>(state.abcd[w] >> (8 * byte));
      hex[8 * w + 2 * byte] = kHex[v >> 4];
      hex[8 * w + 2 * byte + 1] = kHex[v & 15];
    }
  }
  return hex;
}

// Tells whether Md5UpdateMany can use the vector path on this build and CPU; it still hashes a
// lone piece with the scalar code.
bool Md5HasLanes() {
#ifdef TF_MD5_AVX512
  return CpuHasLanes();
#else
  return false;
#endif
}

}  // namespace tf
