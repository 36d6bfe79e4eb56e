// The spill index against an ordered map, through enough items to split
// leaves and inner nodes over several levels, with orders that are all
// different, few, or all one (then only the keys tell items apart).
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "internal/lists/spill_index.h"

namespace tf {
namespace {

struct OrderSpread {
  const char* name;
  uint64_t distinct_orders;  // 0: each key its own
};
// Test listings name the case rather than dump its bytes.
[[maybe_unused]] void PrintTo(const OrderSpread& value, std::ostream* out) { *out << value.name; }

class SpillIndexTest : public ::testing::TestWithParam<OrderSpread> {
 protected:
  uint64_t OrderOf(size_t i) const {
    const uint64_t spread = GetParam().distinct_orders;
    return spread == 0 ? i * 0x9e3779b97f4a7c15ull : (i * 0x9e3779b97f4a7c15ull) % spread;
  }
  SpillIndex::Item ItemOf(size_t i, uint32_t position) const {
    return {OrderOf(i), keys_[i], static_cast<uint32_t>(i), position};
  }
  std::pair<uint64_t, std::string> ModelKey(size_t i) const { return {OrderOf(i), keys_[i]}; }

  void ExpectSameAs(const SpillIndex& index,
                    const std::map<std::pair<uint64_t, std::string>, uint32_t>& model) {
    ASSERT_EQ(index.size(), model.size());
    std::vector<std::pair<std::pair<uint64_t, std::string>, uint32_t>> visited;
    index.ForEach([&](const SpillIndex::Item& item) {
      visited.push_back({{item.order, std::string(item.key)}, item.position});
    });
    EXPECT_EQ(visited, (std::vector<std::pair<std::pair<uint64_t, std::string>, uint32_t>>(
                           model.begin(), model.end())));
    for (size_t i = 0; i < keys_.size(); ++i) {
      const auto it = model.find(ModelKey(i));
      EXPECT_EQ(index.Find(OrderOf(i), keys_[i]),
                it == model.end() ? SpillIndex::kAbsent : it->second)
          << "key " << i;
    }
  }

  void SetUp() override {
    for (size_t i = 0; i < 20000; ++i) keys_.push_back("k" + std::to_string(i * 7919 % 20011));
  }
  std::vector<std::string> keys_;
};

TEST_P(SpillIndexTest, InsertsFindsErasesAndVisitsInOrder) {
  SpillIndex index;
  std::map<std::pair<uint64_t, std::string>, uint32_t> model;
  std::mt19937 rng(5);
  // Inserted in a random order, each key twice: the second finds the first.
  std::vector<size_t> order(keys_.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), rng);
  for (const size_t i : order) {
    ASSERT_EQ(index.FindOrInsert(ItemOf(i, static_cast<uint32_t>(model.size()))),
              SpillIndex::kAbsent);
    model.emplace(ModelKey(i), static_cast<uint32_t>(model.size()));
    ASSERT_EQ(index.FindOrInsert(ItemOf(i, 0xdead)), model.at(ModelKey(i)));
  }
  ExpectSameAs(index, model);

  // Every third goes, every fifth moves, some come back.
  for (size_t i = 0; i < keys_.size(); i += 3) {
    EXPECT_TRUE(index.Erase(OrderOf(i), keys_[i]));
    EXPECT_FALSE(index.Erase(OrderOf(i), keys_[i]));
    model.erase(ModelKey(i));
  }
  for (size_t i = 1; i < keys_.size(); i += 5) {
    if (!model.contains(ModelKey(i))) continue;
    index.Reposition(OrderOf(i), keys_[i], static_cast<uint32_t>(i + 7));
    model[ModelKey(i)] = static_cast<uint32_t>(i + 7);
  }
  for (size_t i = 0; i < keys_.size(); i += 6) {
    ASSERT_EQ(index.FindOrInsert(ItemOf(i, 4)), SpillIndex::kAbsent);
    model.emplace(ModelKey(i), 4);
  }
  ExpectSameAs(index, model);
}

TEST_P(SpillIndexTest, BuiltInOneGoTakesInsertsAndErasesLikeAnyOther) {
  std::map<std::pair<uint64_t, std::string>, uint32_t> model;
  for (size_t i = 0; i < keys_.size(); i += 2) model.emplace(ModelKey(i), static_cast<uint32_t>(i));
  std::vector<SpillIndex::Item> sorted;
  for (const auto& [key, position] : model) {
    sorted.push_back({key.first, keys_[position], 0, position});
  }
  SpillIndex index(sorted);
  ExpectSameAs(index, model);

  for (size_t i = 1; i < keys_.size(); i += 2) {
    ASSERT_EQ(index.FindOrInsert(ItemOf(i, static_cast<uint32_t>(i))), SpillIndex::kAbsent);
    model.emplace(ModelKey(i), static_cast<uint32_t>(i));
  }
  for (size_t i = 0; i < keys_.size(); i += 4) {
    EXPECT_TRUE(index.Erase(OrderOf(i), keys_[i]));
    model.erase(ModelKey(i));
  }
  ExpectSameAs(index, model);
}

INSTANTIATE_TEST_SUITE_P(Orders, SpillIndexTest,
                         ::testing::Values(OrderSpread{"EachItsOwn", 0}, OrderSpread{"Few", 7},
                                           OrderSpread{"AllOne", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SpillIndex, EmptyFindsNothing) {
  const SpillIndex index;
  EXPECT_EQ(index.Find(0, ""), SpillIndex::kAbsent);
  SpillIndex built(std::span<const SpillIndex::Item>{});
  EXPECT_EQ(built.Find(1, "a"), SpillIndex::kAbsent);
  EXPECT_FALSE(built.Erase(1, "a"));
  EXPECT_EQ(built.FindOrInsert({1, "a", 0, 3}), SpillIndex::kAbsent);
  EXPECT_EQ(built.Find(1, "a"), 3u);
}

}  // namespace
}  // namespace tf
