/*
 * Checks two containers for file data: a hash text that stays in place when short and goes to the
 * heap when long, and a hash table from path to hash and size. Lists are driven through inserts,
 * erases, copies and lookups, then checked against expected entries, a std::map or a second list
 * built another way. Equality ignores order, which matters because an erase reorders the entries.
 * The heap test reads program-wide state, so it needs every earlier heap text to be gone.
 */
#include "internal/lists/file_list.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace tf {
namespace {

const std::string kHash = "0123456789abcdef0123456789abcdef";

// The whole number is in the name, so different i give different keys, while i % 97 spreads them
// over 97 folders: Key(100) is "dir3/file100".
std::string Key(int i) { return "dir" + std::to_string(i % 97) + "/file" + std::to_string(i); }

// The list as an ordered map, for comparing contents whatever the order.
std::map<std::string, FileEntry> Contents(const FileList& list) {
  std::map<std::string, FileEntry> contents;
  for (const auto& [key, entry] : list) {
    EXPECT_TRUE(contents.emplace(std::string(key), entry).second) << "key seen twice: " << key;
  }
  return contents;
}

TEST(HashText, HoldsAnyTextWhereverItIsKept) {
  const std::string with_zero("ab\0cd", 5);
  const std::string long_text(100, 'x');
  for (const std::string& text : {std::string(), std::string("a"), kHash.substr(0, 31), kHash,
                                  kHash + "0", with_zero, std::string(1, '\0'), long_text}) {
    SCOPED_TRACE(text.size());
    const HashText hash(text);
    EXPECT_EQ(hash.view(), text);
    EXPECT_EQ(hash.empty(), text.empty());
    HashText copy = hash;
    EXPECT_EQ(copy, hash);
    HashText moved = std::move(copy);
    EXPECT_EQ(moved, text);
    // A moved-from hash must read as empty, a stronger promise than the standard gives for a
    // moved-from std::string.
    EXPECT_TRUE(copy.empty());
    HashText assigned("something else");
    assigned = moved;
    EXPECT_EQ(assigned, text);
    assigned = "";
    EXPECT_TRUE(assigned.empty());
  }
}

TEST(HashText, OnlyTextsThatDoNotFitInPlaceUseTheHeap) {
  // Other tests of this program keep no heap texts alive between tests.
  ASSERT_FALSE(HashText::AnyOnHeap());
  {
    const HashText in_place(kHash);
    EXPECT_FALSE(HashText::AnyOnHeap());
    const HashText on_heap(kHash + kHash);
    EXPECT_TRUE(HashText::AnyOnHeap());
    // The entry is made from a copy of the long text. Erasing it must not release the text that
    // on_heap still holds, so the answer stays true until the block ends.
    FileList list{{"a", {on_heap, 1}}};
    list.erase("a");
    EXPECT_TRUE(HashText::AnyOnHeap());
  }
  EXPECT_FALSE(HashText::AnyOnHeap());
}

TEST(FileList, RepeatedKeyKeepsTheLaterEntry) {
  FileList one_by_one;
  one_by_one.insert_or_assign("k", {kHash, 1});
  one_by_one.insert_or_assign("k", {"", 2});
  EXPECT_EQ(one_by_one, (FileList{{"k", {"", 2}}}));

  // In a batch, within it and across batches.
  std::vector<std::string> texts;
  for (int i = 0; i < 100; ++i) texts.push_back(Key(i % 40));
  std::vector<std::string_view> keys(texts.begin(), texts.end());
  std::vector<FileEntry> entries;
  for (int i = 0; i < 100; ++i) entries.push_back({kHash, i});
  FileList batched;
  batched.InsertOrAssign(keys, entries);
  ASSERT_EQ(batched.size(), 40u);
  // Keys repeat every 40 entries and the last one wins: key 5 comes at 5, 45 and 85 and keeps 85,
  // key 25 comes at 25 and 65 and keeps 65.
  for (int k = 0; k < 40; ++k) EXPECT_EQ(batched.at(Key(k)).Size, k < 20 ? 80 + k : 40 + k) << Key(k);

  // emplace keeps what is there.
  EXPECT_FALSE(one_by_one.emplace("k", {kHash, 9}).second);
  EXPECT_EQ(one_by_one.at("k"), (FileEntry{"", 2}));
}

TEST(FileList, AbsentKeysAreNotFound) {
  FileList list{{"a", {kHash, 1}}, {"", {"", 0}}, {"dir/b", {"", 5}}};
  // Near misses: another letter case, a trailing space, a bare prefix, an extra slash, and a
  // two-byte key whose second byte is zero, which must differ from "a".
  const std::string_view absent[] = {"b", "A", "a ", "dir", "dir/", "dir/b/", std::string_view("a\0", 2)};
  for (const std::string_view key : absent) {
    SCOPED_TRACE(key);
    EXPECT_EQ(list.find(key), list.end());
    EXPECT_FALSE(list.contains(key));
    EXPECT_EQ(list.count(key), 0u);
    EXPECT_THROW((void)list.at(key), std::out_of_range);
    EXPECT_EQ(list.erase(key), 0u);
  }
  EXPECT_EQ(list.size(), 3u);
  EXPECT_EQ(list.at(""), (FileEntry{"", 0}));  // the empty key is a key like any other
  const FileList empty;
  EXPECT_EQ(empty.find("a"), empty.end());
  EXPECT_EQ(empty.begin(), empty.end());
}

TEST(FileList, GrowingOneAtATimeKeepsEveryEntryAndVisitsEachOnce) {
  constexpr int kCount = 50000;  // many table growths
  FileList list;
  for (int i = 0; i < kCount; ++i) list[Key(i)] = {kHash, i};
  ASSERT_EQ(list.size(), static_cast<size_t>(kCount));
  const auto contents = Contents(list);
  ASSERT_EQ(contents.size(), static_cast<size_t>(kCount));
  for (int i = 0; i < kCount; ++i) {
    const auto it = list.find(Key(i));
    ASSERT_NE(it, list.end()) << Key(i);
    EXPECT_EQ(it->first, Key(i));
    EXPECT_EQ(it->second.Size, i);
  }
}

TEST(FileList, EraseThenReinsert) {
  FileList list{{"a", {kHash, 1}}, {"b", {kHash, 2}}, {"c", {kHash, 3}}};
  EXPECT_EQ(list.erase("a"), 1u);  // the last entry moves into its place
  EXPECT_EQ(list.erase("a"), 0u);
  EXPECT_EQ(list, (FileList{{"b", {kHash, 2}}, {"c", {kHash, 3}}}));
  // operator[] must make a fresh entry here, with an empty hash; the kHash from before the erase
  // must not come back.
  list["a"].Size = 7;
  EXPECT_EQ(list, (FileList{{"a", {"", 7}}, {"b", {kHash, 2}}, {"c", {kHash, 3}}}));
  // Erasing while walking visits every entry once.
  std::multiset<std::string> visited;
  // An erase fills the gap with the last entry, so the iterator it returns already stands on an
  // entry not seen yet, and stepping on would skip it. The multiset would show a key visited
  // twice.
  for (auto it = list.begin(); it != list.end();) {
    visited.emplace(it->first);
    if (it->first == "c") {
      ++it;
    } else {
      it = list.erase(it);
    }
  }
  EXPECT_EQ(visited, (std::multiset<std::string>{"a", "b", "c"}));
  EXPECT_EQ(list, (FileList{{"c", {kHash, 3}}}));
}

// Random operations against std::map: runs of colliding slots are erased
// from and refilled, across table growths.
TEST(FileList, RandomOperationsAgreeWithAnOrderedMap) {
  std::mt19937 rng(7);
  for (const int key_space : {20, 300, 5000}) {
    SCOPED_TRACE(key_space);
    FileList list;
    std::map<std::string, FileEntry> model;
    std::uniform_int_distribution<int> pick_key(0, key_space - 1);
    for (int step = 0; step < 20000; ++step) {
      const std::string key = Key(pick_key(rng));
      const FileEntry entry{step % 3 ? kHash : "", step};
      // Three of five draws write and one erases, so a key settles at about three chances in four
      // of being present, and both hits and misses stay common.
      switch (rng() % 5) {
        case 0:
        case 1:
          list.insert_or_assign(key, entry);
          model[key] = entry;
          break;
        case 2:
          list[key] = entry;
          model[key] = entry;
          break;
        case 3:
          EXPECT_EQ(list.erase(key), model.erase(key));
          break;
        default:
          EXPECT_EQ(list.contains(key), model.contains(key));
          break;
      }
    }
    ASSERT_EQ(Contents(list), model);
  }
}

TEST(FileList, CopiesAreIndependentAndEqualityIgnoresOrder) {
  FileList original;
  for (int i = 0; i < 1000; ++i) original[Key(i)] = {kHash, i};
  // The erase moves the last entry into the gap, so the order here differs from the order of
  // insertion. The list reversed below never holds key 500 and must still be equal.
  original.erase(Key(500));
  FileList copy = original;
  EXPECT_EQ(copy, original);
  copy[Key(1)].Size = -1;
  copy.erase(Key(2));
  copy.insert_or_assign("new", {"", 1});
  EXPECT_EQ(original.at(Key(1)).Size, 1);
  EXPECT_TRUE(original.contains(Key(2)));
  EXPECT_FALSE(original.contains("new"));
  EXPECT_NE(copy, original);

  FileList reversed;
  for (int i = 999; i >= 0; --i) {
    if (i != 500) reversed[Key(i)] = {kHash, i};
  }
  EXPECT_EQ(reversed, original);
  reversed[Key(3)].Hash = "";
  EXPECT_NE(reversed, original);

  FileList moved = std::move(copy);
  EXPECT_TRUE(moved.contains("new"));
  copy = original;  // a moved-from list takes a new value
  EXPECT_EQ(copy, original);
}

TEST(FileList, KeysOfTheListItselfCanBeInsertedWhileItGrows) {
  FileList list{{"a", {kHash, 1}}};
  for (int i = 0; i < 2000; ++i) {
    // As every round adds a key, the size is i + 1 and the index is i, the newest entry, so the
    // keys grow: "a", "a/x", "a/x/x".
    const std::string_view own_key = list.begin()[i % list.size()].first;
    list.insert_or_assign(std::string(own_key) + "/x", {kHash, i});
    // own_key still points into the list after an insertion that may have grown it, so growth must
    // leave the key bytes where they are. Were the key misread, this line would add an entry and
    // break the count of 2001.
    list[own_key].Size += 1;
  }
  EXPECT_EQ(list.size(), 2001u);
  for (const auto& [key, entry] : list) EXPECT_EQ(list.find(key)->first, key);
}

TEST(FileList, FindEachGivesEachProbeItsMatchOrNothing) {
  FileList list;
  // Even numbers only, so of the 777 probes 389 have a match and 388 have none.
  for (int i = 0; i < 1000; i += 2) list[Key(i)] = {kHash, i};
  FileList probes;
  for (int i = 0; i < 777; ++i) probes[Key(i)] = {"", -i};  // not a multiple of the batch
  size_t visits = 0;
  list.FindEach(std::span<const ListEntry>(probes.begin(), probes.end()),
                [&](const ListEntry& probe, const ListEntry* match) {
                  ++visits;
                  const auto expected = list.find(probe.first);
                  if (expected == list.end()) {
                    EXPECT_EQ(match, nullptr) << probe.first;
                  } else {
                    EXPECT_EQ(match, &*expected) << probe.first;
                  }
                });
  EXPECT_EQ(visits, probes.size());
  FileList().FindEach(std::span<const ListEntry>(probes.begin(), probes.end()),
                      [](const ListEntry&, const ListEntry* match) { EXPECT_EQ(match, nullptr); });
}

}  // namespace
}  // namespace tf
