/*
 * Checks BidirectionalCompare, which sorts the keys of a local and a server list into changed,
 * added and gone. A table fixes the rules for single keys, then random lists are compared with a
 * plain version that looks up one key at a time. Each list gets its own pass, so a key can be in
 * two of the results.
 */
#include "internal/tree/list_compare.h"

#include <gtest/gtest.h>

#include <random>

#include "tree_test_support.h"

namespace tf {
namespace {

using tf::testing::Sorted;

constexpr const char* kH1 = "900150983cd24fb0d6963f7d28e17f72";
// The same digest in capitals: hashes are compared as text, so the pair counts as changed.
constexpr const char* kH1Upper = "900150983CD24FB0D6963F7D28E17F72";
constexpr const char* kH2 = "d41d8cd98f00b204e9800998ecf8427e";

struct CompareCase {
  const char* name;
  FileList local;
  FileList server;
  std::vector<std::string> changed;
  std::vector<std::string> added;
  std::vector<std::string> gone;
};

// A server entry with no hash or with size 0 makes a local key gone, and then it is not also
// changed. Added looks only at the local side, for a missing key or an empty hash, so with both
// hashes empty "a" is in added and in gone.
TEST(BidirectionalCompareTest, Table) {
  const CompareCase cases[] = {
      {"equal lists", {{"a", {kH1, 3}}}, {{"a", {kH1, 3}}}, {}, {}, {}},
      {"both empty", {}, {}, {}, {}, {}},
      {"empty local", {}, {{"a", {kH1, 3}}, {"b", {kH2, 1}}}, {}, {"a", "b"}, {}},
      {"empty server", {{"a", {kH1, 3}}, {"b", {kH2, 1}}}, {}, {}, {}, {"a", "b"}},
      {"hash differs", {{"a", {kH2, 3}}}, {{"a", {kH1, 3}}}, {"a"}, {}, {}},
      {"size only", {{"a", {kH1, 3}}}, {{"a", {kH1, 4}}}, {"a"}, {}, {}},
      {"case of hash", {{"a", {kH1Upper, 3}}}, {{"a", {kH1, 3}}}, {"a"}, {}, {}},
      {"server size 0, local has it", {{"a", {kH1, 3}}}, {{"a", {kH1, 0}}}, {}, {}, {"a"}},
      {"server size 0, local lacks it", {}, {{"a", {kH1, 0}}}, {}, {"a"}, {}},
      {"server hash empty, local has it", {{"a", {kH1, 3}}}, {{"a", {"", 3}}}, {}, {}, {"a"}},
      {"server hash empty, local lacks it", {}, {{"a", {"", 3}}}, {}, {"a"}, {}},
      {"local hash empty, server valid", {{"a", {"", 3}}}, {{"a", {kH1, 3}}}, {"a"}, {"a"}, {}},
      {"local hash empty, server size 0", {{"a", {"", 3}}}, {{"a", {kH1, 0}}}, {}, {"a"}, {"a"}},
      {"both hashes empty", {{"a", {"", 3}}}, {{"a", {"", 3}}}, {}, {"a"}, {"a"}},
      {"keys are case-sensitive", {{"A", {kH1, 3}}}, {{"a", {kH1, 3}}}, {}, {"a"}, {"A"}},
  };
  for (const auto& c : cases) {
    const FileList local = c.local;
    const FileList server = c.server;
    const KeyDifferences keys = BidirectionalCompare(local, server);
    EXPECT_EQ(Sorted(keys.changed), Sorted(c.changed)) << c.name;
    EXPECT_EQ(Sorted(keys.added), Sorted(c.added)) << c.name;
    EXPECT_EQ(Sorted(keys.gone), Sorted(c.gone)) << c.name;
    EXPECT_EQ(local, c.local) << c.name;
    EXPECT_EQ(server, c.server) << c.name;
  }
}

// The two passes as written in the rules, one lookup per key.
KeyDifferences Reference(const FileList& local, const FileList& server) {
  KeyDifferences keys;
  for (const auto& [key, entry] : local) {
    const auto it = server.find(key);
    // The end test must come first, as the other two read the entry. An unusable server entry
    // stops here, so size 3 against size 0 is gone and not changed.
    if (it == server.end() || it->second.Hash.empty() || it->second.Size == 0) {
      keys.gone.emplace_back(key);
    } else if (entry.Hash != it->second.Hash || entry.Size != it->second.Size) {
      keys.changed.emplace_back(key);
    }
  }
  for (const auto& [key, entry] : server) {
    const auto it = local.find(key);
    if (it == local.end() || it->second.Hash.empty()) keys.added.emplace_back(key);
  }
  return keys;
}

// Random lists over a small key space, so keys overlap, and a few hashes
// and sizes, so entries agree or differ in every way; sizes cross the
// batch boundaries of the bulk lookups, and the largest lists are compared
// on two threads.
TEST(BidirectionalCompareTest, AgreesWithOneLookupPerKeyOnRandomLists) {
  std::mt19937 rng(42);
  const char* hashes[] = {"", kH1, kH2, kH1Upper};
  const auto random_list = [&](size_t count, int key_space) {
    FileList list;
    std::uniform_int_distribution<int> key(0, key_space - 1);
    std::uniform_int_distribution<int> pick(0, 3);
    for (size_t i = 0; i < count; ++i) {
      // Repeated keys overwrite, so a list may end up shorter than count. An empty hash and a size
      // of 0 each come up about one time in four.
      list.insert_or_assign("dir/" + std::to_string(key(rng)) + ".bin",
                            FileEntry{hashes[pick(rng)], pick(rng) == 0 ? 0 : 7});
    }
    return list;
  };
  for (size_t size : {0u, 1u, 15u, 16u, 17u, 33u, 100u, 5000u, 50000u}) {
    for (int round = 0; round < 5; ++round) {
      // Size 100 gives 201 possible keys, so each list misses many that the other has. The + 1
      // keeps the range valid at size 0, where 0 is the only number.
      const int key_space = static_cast<int>(size) * 2 + 1;
      const FileList local = random_list(size, key_space);
      const FileList server = random_list(size, key_space);
      const KeyDifferences want = Reference(local, server);
      const KeyDifferences got = BidirectionalCompare(local, server);
      // Sorted because the order of keys within a result is not part of the rules.
      EXPECT_EQ(Sorted(got.changed), Sorted(want.changed)) << size;
      EXPECT_EQ(Sorted(got.added), Sorted(want.added)) << size;
      EXPECT_EQ(Sorted(got.gone), Sorted(want.gone)) << size;
    }
  }
}

}  // namespace
}  // namespace tf
