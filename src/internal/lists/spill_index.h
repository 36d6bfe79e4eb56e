// The ordered index of the entries a FileList's hash table has no room for.
//
// Those are keys made to collide, in whatever hash, so nothing here rests
// on a hash being good: the index is a B+ tree ordered by a 64-bit number
// per key (its keyed 64-bit hash, which keys colliding in the table hash
// still differ in) and then by the key's bytes, so a lookup costs a
// logarithm of comparisons whatever the keys. The numbers lie side by
// side in each node, so a node is searched in a few cache lines, almost
// always without reading a key; a lookup in 400,000 keys visits four
// nodes, where a binary tree visits about twenty, each a cache miss.
//
// Nodes live in two arrays and go with them in a few calls. Erasing takes
// an item out of its leaf and merges nothing: a tree lives as long as its
// list (one command), and its depth still follows the items ever inserted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tf {

class SpillIndex {
 public:
  struct Item {
    uint64_t order;        // compared first
    std::string_view key;  // compared when the orders are equal; never moves
    uint32_t hash;         // the key's table hash, kept to file it again
    uint32_t position;     // of the entry in the list
  };
  static constexpr uint32_t kAbsent = UINT32_MAX;

  SpillIndex();
  /// An index of `sorted`, ordered by (order, key), no key twice.
  explicit SpillIndex(std::span<const Item> sorted);

  size_t size() const { return size_; }
  /// The position of the key, or kAbsent.
  uint32_t Find(uint64_t order, std::string_view key) const;
  /// The position of item's key when it is there; else inserts `item`
  /// (its key must stay valid) and gives kAbsent.
  uint32_t FindOrInsert(const Item& item);
  /// Removes the key; false when it is not there.
  bool Erase(uint64_t order, std::string_view key);
  /// Gives the key's item the position `position` (the key is there).
  void Reposition(uint64_t order, std::string_view key, uint32_t position);
  /// Calls `visit(item)` for every item in order.
  template <class Visit>
  void ForEach(Visit&& visit) const;

  static bool Less(const Item& a, const Item& b) {
    return a.order != b.order ? a.order < b.order : a.key < b.key;
  }

 private:
  // 32 items of 8-byte orders: a leaf is searched in four cache lines.
  static constexpr size_t kLeafItems = 32;
  static constexpr size_t kFanout = 32;
  // Depth enough for 2^32 items even when every node is half full.
  static constexpr size_t kMaxHeight = 16;

  struct Leaf {
    uint64_t order[kLeafItems];
    std::string_view key[kLeafItems];
    uint32_t hash[kLeafItems];
    uint32_t position[kLeafItems];
    uint32_t count = 0;
    uint32_t next = kAbsent;  // the leaf after this one in order
  };
  // Separator i is the least item under child i + 1.
  struct Inner {
    uint64_t order[kFanout - 1];
    std::string_view key[kFanout - 1];
    uint32_t child[kFanout];
    uint32_t count = 0;  // of children
  };
  struct Step {
    uint32_t node;
    uint32_t child;
  };

  // The leaf that holds or would hold the key; fills `path` (one step per
  // inner level, root last) when given.
  uint32_t Descend(uint64_t order, std::string_view key, Step* path) const;
  // The slot of the key in `leaf`, or where it would go.
  static size_t SlotIn(const Leaf& leaf, uint64_t order, std::string_view key);
  static bool Holds(const Leaf& leaf, size_t at, uint64_t order, std::string_view key) {
    return at < leaf.count && leaf.order[at] == order && leaf.key[at] == key;
  }
  static void PutIn(Leaf& leaf, size_t at, const Item& item);
  void InsertAt(uint32_t leaf, size_t at, const Item& item, const Step* path);
  // Files `child` right after the child of path[0] that was split.
  void InsertChild(const Step* path, uint64_t order, std::string_view key, uint32_t child);

  std::vector<Leaf> leaves_;  // leaves_[0] comes first in order
  std::vector<Inner> inners_;
  uint32_t root_ = 0;
  size_t height_ = 0;  // inner levels above the leaves
  size_t size_ = 0;
};

template <class Visit>
void SpillIndex::ForEach(Visit&& visit) const {
  for (uint32_t l = 0; l != kAbsent; l = leaves_[l].next) {
    const Leaf& leaf = leaves_[l];
    for (size_t i = 0; i < leaf.count; ++i) {
      visit(Item{leaf.order[i], leaf.key[i], leaf.hash[i], leaf.position[i]});
    }
  }
}

}  // namespace tf
