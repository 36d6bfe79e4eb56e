// Keys made to collide: a FileList stays correct and fast whatever keys a
// list file brings, even when the attacker knows the hash key or every key
// shares one hash.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "crafted_keys.h"
#include "internal/lists/file_list.h"
#include "internal/lists/key_hash_testing.h"

namespace tf {
namespace {

const std::string kHash = "0123456789abcdef0123456789abcdef";

uint32_t OneHashForAll(std::string_view) { return 0x9e3779b9; }

const testing::ListKeyHashKey kKnownKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Keys whose hashes under kKnownKey all have the same lowest `bits` bits,
// so they share their home slot in every table of up to 2^bits slots.
std::vector<std::string> SharingAHomeSlot(size_t count, int bits) {
  std::vector<std::string> keys;
  const uint32_t mask = (uint32_t{1} << bits) - 1;
  for (uint64_t candidate = 0; keys.size() < count; ++candidate) {
    std::string key = "f" + std::to_string(candidate);
    if ((testing::ListKeyHashWith(kKnownKey, key) & mask) == 0) keys.push_back(std::move(key));
  }
  return keys;
}

struct CollidingSet {
  const char* name;
  std::function<std::vector<std::string>()> keys;
  // The hash in force while the list lives; none: the process's own.
  std::optional<testing::ListKeyHashKey> known_key;
  uint32_t (*hash)(std::string_view) = nullptr;
};
// Test listings name the case rather than dump its bytes.
[[maybe_unused]] void PrintTo(const CollidingSet& value, std::ostream* out) { *out << value.name; }

class CollidingKeysTest : public ::testing::TestWithParam<CollidingSet> {};

// Loads, compares and edits a list of the keys as the commands do, and
// checks every answer against an ordered map. With every key under one
// hash and no bound, the loads alone would take about n^2/2 key compares
// (minutes here); the bound keeps it to n log n.
TEST_P(CollidingKeysTest, EveryOperationStaysRightAndFast) {
  const CollidingSet& set = GetParam();
  const std::vector<std::string> keys = set.keys();
  std::optional<testing::ScopedListKeyHash> hashing;
  if (set.known_key) hashing.emplace(*set.known_key);
  if (set.hash != nullptr) hashing.emplace(set.hash);

  const auto started = std::chrono::steady_clock::now();
  std::vector<std::string_view> views(keys.begin(), keys.end());
  std::vector<FileEntry> entries(keys.size());
  std::map<std::string, FileEntry> model;
  for (size_t i = 0; i < keys.size(); ++i) {
    entries[i] = FileEntry{kHash, static_cast<int64_t>(i)};
    model[keys[i]] = entries[i];
  }
  FileList list;
  list.InsertOrAssign(views, entries);
  ASSERT_EQ(list.size(), keys.size());

  // A second list of the same keys, then the compare's bulk lookups.
  FileList copy = list;
  size_t matched = 0;
  copy.FindEach(std::span<const ListEntry>(list.begin(), list.end()),
                [&](const ListEntry& probe, const ListEntry* match) {
                  matched += match != nullptr && match->second == probe.second;
                });
  EXPECT_EQ(matched, keys.size());
  EXPECT_TRUE(copy == list);

  // Edits in place: every third key goes, some come back changed, and
  // absent keys colliding with the rest are not found.
  std::mt19937 rng(11);
  for (size_t i = 0; i < keys.size(); i += 3) {
    ASSERT_EQ(list.erase(keys[i]), 1u);
    model.erase(keys[i]);
  }
  for (size_t i = 0; i < keys.size(); i += 7) {
    const FileEntry changed{"", static_cast<int64_t>(rng())};
    list[keys[i]] = changed;
    model[keys[i]] = changed;
  }
  for (size_t i = 0; i < keys.size(); ++i) {
    const auto it = model.find(keys[i]);
    const auto found = list.find(keys[i]);
    ASSERT_EQ(found != list.end(), it != model.end()) << set.name << " key " << i;
    if (found != list.end()) {
      EXPECT_EQ(found->second, it->second);
    }
  }
  std::map<std::string, FileEntry> contents;
  for (const auto& [key, entry] : list) contents.emplace(std::string(key), entry);
  EXPECT_EQ(contents, model);

  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_LT(took, std::chrono::seconds(60)) << "far slower than lookups of bounded cost";
}

INSTANTIATE_TEST_SUITE_P(
    Sets, CollidingKeysTest,
    ::testing::Values(
        CollidingSet{"OneStdHashForAll", [] { return crafted_keys::CollidingUnderStdHash(200000); },
                     std::nullopt},
        CollidingSet{"OneHomeSlotUnderAKnownKey", [] { return SharingAHomeSlot(3000, 12); },
                     kKnownKey},
        CollidingSet{"OneHashForAll", [] { return crafted_keys::CollidingUnderStdHash(100000); },
                     std::nullopt, OneHashForAll}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CraftedKeys, AllShareOneStdHash) {
  const auto keys = crafted_keys::CollidingUnderStdHash(1000);
  const size_t first = std::hash<std::string_view>{}(keys.front());
  for (const std::string& key : keys) EXPECT_EQ(std::hash<std::string_view>{}(key), first);
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), keys.size());
}

}  // namespace
}  // namespace tf
