#include "internal/digest/md5_streams.h"

#include "internal/digest/helper_threads.h"
#include "internal/digest/md5_streams_testing.h"

// The low-level MD5 calls are deprecated in OpenSSL 3 in favour of EVP,
// which can't take a state from elsewhere; the lanes below need exactly
// that to hand a stream on.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define TF_MD5_LANES 1
#endif

namespace tf {
namespace {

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

constexpr int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// Which message word step i reads.
constexpr int WordOf(int i) {
  if (i < 16) return i;
  if (i < 32) return (5 * i + 1) % 16;
  if (i < 48) return (3 * i + 5) % 16;
  return (7 * i) % 16;
}

// One stream's whole blocks go through OpenSSL's MD5 block function
// (assembly on the usual CPUs, and faster than any portable loop): a
// context is loaded with the state and given whole blocks only, so it
// hashes them without buffering and its state words are the result.
void ScalarBlocks(uint32_t abcd[4], const uint8_t* data, size_t blocks) {
  if (blocks == 0) return;
  MD5_CTX ctx{};
  ctx.A = abcd[0];
  ctx.B = abcd[1];
  ctx.C = abcd[2];
  ctx.D = abcd[3];
  MD5_Update(&ctx, data, blocks * 64);
  abcd[0] = ctx.A;
  abcd[1] = ctx.B;
  abcd[2] = ctx.C;
  abcd[3] = ctx.D;
}

#ifdef TF_MD5_LANES
// GCC 12's vector intrinsics start from undefined vectors, which its own
// -Wmaybe-uninitialized reports once inlined at -O2.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

// The 64 steps of one block, in the order MD5 takes them; STEP(table, i,
// a, b, c, d) is one step of a lane engine, its boolean function given as
// a vpternlogd truth table over (b, c, d): 0xCA = b ? c : d,
// 0xE4 = d ? b : c, 0x96 = b ^ c ^ d, 0x39 = c ^ (b | ~d).
#define TF_MD5_ROUND4(STEP, table, i) \
  STEP(table, i, a, b, c, d)          \
  STEP(table, i + 1, d, a, b, c)      \
  STEP(table, i + 2, c, d, a, b)      \
  STEP(table, i + 3, b, c, d, a)
#define TF_MD5_STEPS(STEP)                                                              \
  TF_MD5_ROUND4(STEP, 0xCA, 0) TF_MD5_ROUND4(STEP, 0xCA, 4) TF_MD5_ROUND4(STEP, 0xCA, 8)  \
  TF_MD5_ROUND4(STEP, 0xCA, 12) TF_MD5_ROUND4(STEP, 0xE4, 16)                             \
  TF_MD5_ROUND4(STEP, 0xE4, 20) TF_MD5_ROUND4(STEP, 0xE4, 24)                             \
  TF_MD5_ROUND4(STEP, 0xE4, 28) TF_MD5_ROUND4(STEP, 0x96, 32)                             \
  TF_MD5_ROUND4(STEP, 0x96, 36) TF_MD5_ROUND4(STEP, 0x96, 40)                             \
  TF_MD5_ROUND4(STEP, 0x96, 44) TF_MD5_ROUND4(STEP, 0x39, 48)                             \
  TF_MD5_ROUND4(STEP, 0x39, 52) TF_MD5_ROUND4(STEP, 0x39, 56)                             \
  TF_MD5_ROUND4(STEP, 0x39, 60)

// --- 16 lanes in one AVX-512 vector ---

// One step for all lanes. The message word and constant are added to `a`
// first, off the dependency chain through b, c and d.
template <int kTable, int kStep>
__attribute__((target("avx512f"), always_inline)) inline void Step16(__m512i& a, __m512i b,
                                                                     __m512i c, __m512i d,
                                                                     const __m512i* m) {
  const __m512i early = _mm512_add_epi32(
      a, _mm512_add_epi32(m[WordOf(kStep)], _mm512_set1_epi32(static_cast<int>(kSine[kStep]))));
  const __m512i f = _mm512_ternarylogic_epi32(b, c, d, kTable);
  constexpr int kBits = kShift[kStep];
  a = _mm512_add_epi32(b, _mm512_rol_epi32(_mm512_add_epi32(early, f), kBits));
}

// Turns 16 rows (one 64-byte block per lane) into 16 columns (word k of
// every lane).
__attribute__((target("avx512f"))) void Transpose16(__m512i r[16]) {
  __m512i t[16], u[16];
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
__attribute__((target("avx512f"))) void LaneBlocks(uint32_t state[4][16],
                                                   const uint8_t* const data[16],
                                                   size_t blocks) {
  __m512i a0 = _mm512_loadu_si512(state[0]);
  __m512i b0 = _mm512_loadu_si512(state[1]);
  __m512i c0 = _mm512_loadu_si512(state[2]);
  __m512i d0 = _mm512_loadu_si512(state[3]);
  for (size_t blk = 0; blk < blocks; ++blk) {
    __m512i m[16];
    for (int l = 0; l < 16; ++l) m[l] = _mm512_loadu_si512(data[l] + 64 * blk);
    Transpose16(m);
    __m512i a = a0, b = b0, c = c0, d = d0;
#define TF_STEP16(table, i, w, x, y, z) Step16<table, i>(w, x, y, z, m);
    TF_MD5_STEPS(TF_STEP16)
#undef TF_STEP16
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

// --- 8 lanes in one AVX2 vector, for CPUs without AVX-512 ---

// AVX2 has neither a three-input logic instruction nor a rotate: the
// boolean function is spelled out and the rotate made of two shifts.
template <int kTable>
__attribute__((target("avx2"), always_inline)) inline __m256i Boolean8(__m256i b, __m256i c,
                                                                       __m256i d) {
  if constexpr (kTable == 0xCA) {
    return _mm256_xor_si256(d, _mm256_and_si256(b, _mm256_xor_si256(c, d)));
  } else if constexpr (kTable == 0xE4) {
    return _mm256_xor_si256(c, _mm256_and_si256(d, _mm256_xor_si256(b, c)));
  } else if constexpr (kTable == 0x96) {
    return _mm256_xor_si256(_mm256_xor_si256(b, c), d);
  } else {
    static_assert(kTable == 0x39);
    return _mm256_xor_si256(c, _mm256_or_si256(b, _mm256_xor_si256(d, _mm256_set1_epi32(-1))));
  }
}

template <int kTable, int kStep>
__attribute__((target("avx2"), always_inline)) inline void Step8(__m256i& a, __m256i b, __m256i c,
                                                                 __m256i d, const __m256i* m) {
  const __m256i early = _mm256_add_epi32(
      a, _mm256_add_epi32(m[WordOf(kStep)], _mm256_set1_epi32(static_cast<int>(kSine[kStep]))));
  const __m256i sum = _mm256_add_epi32(early, Boolean8<kTable>(b, c, d));
  constexpr int kBits = kShift[kStep];
  const __m256i rotated =
      _mm256_or_si256(_mm256_slli_epi32(sum, kBits), _mm256_srli_epi32(sum, 32 - kBits));
  a = _mm256_add_epi32(b, rotated);
}

// Turns 8 rows of 8 words (half a block per lane) into 8 columns (word k
// of every lane).
__attribute__((target("avx2"))) void Transpose8(__m256i r[8]) {
  __m256i t[8], u[8];
  for (int i = 0; i < 8; i += 2) {
    t[i] = _mm256_unpacklo_epi32(r[i], r[i + 1]);
    t[i + 1] = _mm256_unpackhi_epi32(r[i], r[i + 1]);
  }
  for (int g = 0; g < 2; ++g) {
    const __m256i* p = &t[4 * g];  // rows 4g..4g+3
    u[4 * g + 0] = _mm256_unpacklo_epi64(p[0], p[2]);
    u[4 * g + 1] = _mm256_unpackhi_epi64(p[0], p[2]);
    u[4 * g + 2] = _mm256_unpacklo_epi64(p[1], p[3]);
    u[4 * g + 3] = _mm256_unpackhi_epi64(p[1], p[3]);
  }
  // u[4g + c] holds, in its 128-bit half q, word c + 4q of rows 4g..4g+3.
  for (int c = 0; c < 4; ++c) {
    r[c] = _mm256_permute2x128_si256(u[c], u[4 + c], 0x20);
    r[c + 4] = _mm256_permute2x128_si256(u[c], u[4 + c], 0x31);
  }
}

__attribute__((target("avx2"), always_inline)) inline __m256i Load8(const void* p) {
  return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}

__attribute__((target("avx2"))) void LaneBlocks(uint32_t state[4][8], const uint8_t* const data[8],
                                                size_t blocks) {
  __m256i a0 = Load8(state[0]);
  __m256i b0 = Load8(state[1]);
  __m256i c0 = Load8(state[2]);
  __m256i d0 = Load8(state[3]);
  for (size_t blk = 0; blk < blocks; ++blk) {
    __m256i m[16];
    for (int l = 0; l < 8; ++l) {
      m[l] = Load8(data[l] + 64 * blk);
      m[8 + l] = Load8(data[l] + 64 * blk + 32);
    }
    Transpose8(m);
    Transpose8(m + 8);
    __m256i a = a0, b = b0, c = c0, d = d0;
#define TF_STEP8(table, i, w, x, y, z) Step8<table, i>(w, x, y, z, m);
    TF_MD5_STEPS(TF_STEP8)
#undef TF_STEP8
    a0 = _mm256_add_epi32(a0, a);
    b0 = _mm256_add_epi32(b0, b);
    c0 = _mm256_add_epi32(c0, c);
    d0 = _mm256_add_epi32(d0, d);
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(state[0]), a0);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(state[1]), b0);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(state[2]), c0);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(state[3]), d0);
}
#undef TF_MD5_STEPS
#undef TF_MD5_ROUND4

#pragma GCC diagnostic pop
#endif

// A stream with fewer bytes than this in one call is not worth handing to
// another thread: waking it and waiting for it would cost more.
constexpr size_t kSpreadFrom = 128 * 1024;
#ifdef TF_MD5_LANES
// From this many streams in one call, the vector lanes beat one stream
// per core: AVX-512's 16 lanes from 4 streams, AVX2's 8 (half as wide,
// without rotate or three-input logic) from 3: below that one stream
// per core is faster.
constexpr size_t kLanes16From = 4;
constexpr size_t kLanes8From = 3;
#endif

// The engine a test asked for (an Md5Engine), or -1: chosen by the CPU
// and the work.
std::atomic<int> forced_engine{-1};

bool CpuHas(Md5Engine engine) {
  switch (engine) {
    case Md5Engine::kOneStream:
      return true;
#ifdef TF_MD5_LANES
    case Md5Engine::kLanes8: {
      static const bool has = __builtin_cpu_supports("avx2");
      return has;
    }
    case Md5Engine::kLanes16: {
      static const bool has = __builtin_cpu_supports("avx512f");
      return has;
    }
#else
    case Md5Engine::kLanes8:
    case Md5Engine::kLanes16:
      return false;
#endif
  }
  return false;
}

// Whole blocks of one piece, after its state's tail has been completed.
struct BlockRun {
  Md5State* state;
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
    if (s.tail_size < 64) return {&s, data, 0};
    ScalarBlocks(s.abcd, s.tail, 1);
    s.tail_size = 0;
  }
  const size_t blocks = size / 64;
  const size_t rest = size % 64;
  std::memcpy(s.tail, data + blocks * 64, rest);
  s.tail_size = rest;
  return {&s, data, blocks};
}

// The pieces of one stream, in order.
struct Stream {
  size_t first;  // index of its first piece in the sorted piece list
  size_t count;
};

// Groups the pieces by stream, keeping each stream's order.
std::vector<Stream> GroupByStream(std::vector<Md5Piece>& sorted) {
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Md5Piece& a, const Md5Piece& b) { return std::less<>()(a.state, b.state); });
  std::vector<Stream> streams;
  for (size_t i = 0; i < sorted.size(); ++i) {
    if (i == 0 || sorted[i].state != sorted[i - 1].state) streams.push_back({i, 0});
    ++streams.back().count;
  }
  return streams;
}

#ifdef TF_MD5_LANES

// Keeps the lanes busy: each lane works through one stream's pieces; a lane
// whose stream runs dry takes the next stream. The vector advances by the
// shortest run of whole blocks among the busy lanes each time.
template <int kLanes>
void RunInLanes(std::span<const Md5Piece> pieces, std::span<const Stream> streams) {
  struct Lane {
    const Stream* stream = nullptr;
    size_t next_piece = 0;  // within the stream
    BlockRun run{};
  };
  std::array<Lane, kLanes> lanes{};
  alignas(64) uint32_t state[4][kLanes];
  const uint8_t* data[kLanes];
  size_t next_stream = 0;

  auto load = [&](int l) {
    for (int w = 0; w < 4; ++w) state[w][l] = lanes[l].run.state->abcd[w];
  };
  auto store = [&](int l) {
    for (int w = 0; w < 4; ++w) lanes[l].run.state->abcd[w] = state[w][l];
  };
  // Gives lane l its next run of whole blocks, from its stream's next piece
  // or else from a new stream; false when no work is left for it.
  auto refill = [&](int l) {
    Lane& lane = lanes[l];
    for (;;) {
      if (lane.stream != nullptr && lane.next_piece < lane.stream->count) {
        lane.run = SplitPiece(pieces[lane.stream->first + lane.next_piece++]);
        if (lane.run.blocks > 0) {
          load(l);
          return true;
        }
        continue;
      }
      if (next_stream == streams.size()) {
        lane.stream = nullptr;
        return false;
      }
      lane.stream = &streams[next_stream++];
      lane.next_piece = 0;
    }
  };

  for (int l = 0; l < kLanes; ++l) refill(l);
  for (;;) {
    int active = 0;
    int last = -1;
    size_t step = SIZE_MAX;
    for (int l = 0; l < kLanes; ++l) {
      if (lanes[l].stream != nullptr) {
        ++active;
        last = l;
        step = std::min(step, lanes[l].run.blocks);
      }
    }
    if (active == 0) return;
    if (active == 1) {
      // One stream left: the plain loop is as fast and wastes no lanes.
      Lane& lane = lanes[last];
      store(last);
      ScalarBlocks(lane.run.state->abcd, lane.run.data, lane.run.blocks);
      while (lane.next_piece < lane.stream->count) {
        Md5Update(*pieces[lane.stream->first + lane.next_piece].state,
                  pieces[lane.stream->first + lane.next_piece].data,
                  pieces[lane.stream->first + lane.next_piece].size);
        ++lane.next_piece;
      }
      lane.stream = nullptr;
      if (!refill(last)) return;
      continue;
    }
    const uint8_t* any = lanes[last].run.data;
    // Idle lanes read a busy lane's bytes; their results are dropped.
    for (int l = 0; l < kLanes; ++l) data[l] = lanes[l].stream != nullptr ? lanes[l].run.data : any;
    LaneBlocks(state, data, step);
    for (int l = 0; l < kLanes; ++l) {
      Lane& lane = lanes[l];
      if (lane.stream == nullptr) continue;
      lane.run.data += 64 * step;
      lane.run.blocks -= step;
      if (lane.run.blocks == 0) {
        store(l);
        refill(l);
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
  if (pieces.size() > 1) {
    std::vector<Md5Piece> sorted(pieces.begin(), pieces.end());
    const std::vector<Stream> streams = GroupByStream(sorted);
#ifdef TF_MD5_LANES
    // The lanes pay off once a few streams fill them; fewer streams go
    // faster one stream per core.
    const int forced = forced_engine.load(std::memory_order_relaxed);
    if (forced >= 0 ? forced == static_cast<int>(Md5Engine::kLanes16)
                    : streams.size() >= kLanes16From && CpuHas(Md5Engine::kLanes16)) {
      RunInLanes<16>(sorted, streams);
      return;
    }
    if (forced >= 0 ? forced == static_cast<int>(Md5Engine::kLanes8)
                    : streams.size() >= kLanes8From && CpuHas(Md5Engine::kLanes8)) {
      RunInLanes<8>(sorted, streams);
      return;
    }
#endif
    // Only streams with much to hash are worth another thread; the rest
    // (small files) go together as one more share of the work. Each
    // stream's pieces stay in order on one thread.
    std::vector<std::vector<const Stream*>> shares;
    std::vector<const Stream*> small;
    for (const Stream& stream : streams) {
      size_t bytes = 0;
      for (size_t p = stream.first; p < stream.first + stream.count; ++p) bytes += sorted[p].size;
      if (bytes >= kSpreadFrom) {
        shares.push_back({&stream});
      } else {
        small.push_back(&stream);
      }
    }
    if (!shares.empty() && shares.size() + (small.empty() ? 0 : 1) > 1) {
      if (!small.empty()) shares.push_back(std::move(small));
      RunSpread(shares.size(), shares.size() - 1, [&](size_t i) {
        for (const Stream* stream : shares[i]) {
          for (size_t p = stream->first; p < stream->first + stream->count; ++p) {
            Md5Update(*sorted[p].state, sorted[p].data, sorted[p].size);
          }
        }
      });
      return;
    }
  }
  for (const Md5Piece& piece : pieces) Md5Update(*piece.state, piece.data, piece.size);
}

std::string Md5FinishHex(Md5State& state) {
  const uint64_t bits = state.length * 8;
  uint8_t pad[72] = {0x80};
  const size_t pad_size = (state.tail_size < 56 ? 56 : 120) - state.tail_size;
  for (int i = 0; i < 8; ++i) pad[pad_size + i] = static_cast<uint8_t>(bits >> (8 * i));
  const uint64_t length = state.length;
  Md5Update(state, pad, pad_size + 8);
  state.length = length;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex(32, '0');
  for (int w = 0; w < 4; ++w) {
    for (int byte = 0; byte < 4; ++byte) {
      const uint8_t v = static_cast<uint8_t>(state.abcd[w] >> (8 * byte));
      hex[8 * w + 2 * byte] = kHex[v >> 4];
      hex[8 * w + 2 * byte + 1] = kHex[v & 15];
    }
  }
  return hex;
}

bool Md5HasLanes() { return CpuHas(Md5Engine::kLanes8) || CpuHas(Md5Engine::kLanes16); }

std::vector<Md5Engine> Md5EnginesOfThisCpu() {
  std::vector<Md5Engine> engines;
  for (Md5Engine engine : {Md5Engine::kOneStream, Md5Engine::kLanes8, Md5Engine::kLanes16}) {
    if (CpuHas(engine)) engines.push_back(engine);
  }
  return engines;
}

const char* Md5EngineName(Md5Engine engine) {
  switch (engine) {
    case Md5Engine::kOneStream:
      return "one stream at a time";
    case Md5Engine::kLanes8:
      return "8 vector lanes (AVX2)";
    case Md5Engine::kLanes16:
      return "16 vector lanes (AVX-512)";
  }
  return "?";
}

void ForceMd5EngineForTesting(std::optional<Md5Engine> engine) {
  forced_engine.store(engine ? static_cast<int>(*engine) : -1, std::memory_order_relaxed);
}

}  // namespace tf
