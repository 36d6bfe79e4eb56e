#include "internal/digest/md5_streams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "internal/digest/md5_streams_testing.h"
#include "known_digests.h"

namespace tf {
namespace {

using tf::testing::Md5Hex;

std::string RandomBytes(std::mt19937& rng, size_t size) {
  std::string data(size, '\0');
  for (char& c : data) c = static_cast<char>(rng());
  return data;
}

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

TEST(Md5StreamsTest, KnownDigests) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [input, digest] : cases) {
    Md5State state;
    Md5Update(state, Bytes(input), input.size());
    EXPECT_EQ(Md5FinishHex(state), digest) << input;
  }
}

// Streams of many lengths (around block and padding boundaries, and long
// ones that keep lanes busy while short ones run dry), fed in uneven pieces
// (several of one stream per call, streams interleaved) through
// Md5UpdateMany, must match the one-shot digest, through every engine this
// CPU has.
TEST(Md5StreamsTest, ManyStreamsInPiecesMatchOneShot) {
  std::string engines;
  for (Md5Engine engine : Md5EnginesOfThisCpu()) {
    engines += std::string(engines.empty() ? "" : ", ") + Md5EngineName(engine);
  }
  // Which engines ran depends on the CPU: say so, in the report and in any
  // failure.
  RecordProperty("md5_engines", engines);
  for (Md5Engine engine : Md5EnginesOfThisCpu()) {
    SCOPED_TRACE(std::string("MD5 engine: ") + Md5EngineName(engine));
    ForceMd5EngineForTesting(engine);
    std::mt19937 rng(42);
    std::vector<std::string> inputs;
    for (size_t size : {0, 1, 55, 56, 63, 64, 65, 119, 120, 128, 1000, 4096, 100000}) {
      inputs.push_back(RandomBytes(rng, size));
    }
    for (int i = 0; i < 27; ++i) inputs.push_back(RandomBytes(rng, rng() % 300000));
    std::vector<Md5State> states(inputs.size());
    std::vector<size_t> fed(inputs.size(), 0);
    for (;;) {
      std::vector<Md5Piece> pieces;
      for (size_t i = 0; i < inputs.size(); ++i) {
        // One to three consecutive pieces of a stream in one call.
        for (int piece = 1 + rng() % 3; piece > 0; --piece) {
          const size_t left = inputs[i].size() - fed[i];
          if (left == 0) break;
          const size_t take = std::min<size_t>(left, 1 + rng() % 70000);
          pieces.push_back({&states[i], Bytes(inputs[i]) + fed[i], take});
          fed[i] += take;
        }
      }
      std::shuffle(pieces.begin(), pieces.end(), rng);
      std::stable_sort(pieces.begin(), pieces.end(), [](const Md5Piece& a, const Md5Piece& b) {
        return std::less<const uint8_t*>()(a.data, b.data);  // each stream stays in order
      });
      if (pieces.empty()) break;
      Md5UpdateMany(pieces);
    }
    ForceMd5EngineForTesting(std::nullopt);
    for (size_t i = 0; i < inputs.size(); ++i) {
      EXPECT_EQ(Md5FinishHex(states[i]), Md5Hex(inputs[i])) << "size " << inputs[i].size();
    }
  }
}

// Two callers at once (two download batches): each gets its own streams
// right, whether it has the helper threads or hashes alone.
TEST(Md5StreamsTest, CallersAtOnceEachGetTheirOwnDigests) {
  std::mt19937 rng(7);
  std::vector<std::string> inputs;
  for (int i = 0; i < 8; ++i) inputs.push_back(RandomBytes(rng, 200000 + rng() % 300000));
  std::vector<std::string> expected;
  for (const std::string& input : inputs) expected.push_back(Md5Hex(input));
  auto hash_all = [&] {
    std::vector<std::string> got;
    for (int round = 0; round < 20; ++round) {
      std::vector<Md5State> states(inputs.size());
      std::vector<Md5Piece> pieces;
      for (size_t i = 0; i < inputs.size(); ++i) {
        const size_t half = inputs[i].size() / 2;
        pieces.push_back({&states[i], Bytes(inputs[i]), half});
        pieces.push_back({&states[i], Bytes(inputs[i]) + half, inputs[i].size() - half});
      }
      Md5UpdateMany(pieces);
      got.clear();
      for (Md5State& state : states) got.push_back(Md5FinishHex(state));
      if (got != expected) break;
    }
    return got;
  };
  auto other = std::async(std::launch::async, hash_all);
  EXPECT_EQ(hash_all(), expected);
  EXPECT_EQ(other.get(), expected);
}

}  // namespace
}  // namespace tf
