/*
 * Keeps items sorted by (order, key) in linked leaves under levels of inner nodes, built in bulk
 * from a sorted span or grown by inserts. Lookups and changes share one route: Descend picks a
 * leaf by the separators, SlotIn gives the slot and Holds tells whether the key is there. An
 * insert also records its descent, so that splits can climb back along it. Node numbers index
 * leaves_ at the bottom and inners_ above, and height_ tells which of the two root_ means.
 */
#include "internal/lists/spill_index.h"

#include <algorithm>
#include <cassert>

namespace tf {
namespace {

// How many of `order[0, count)` come before (order, key), or with
// `or_equal` also those equal to it. Orders are counted in one pass the
// compiler can vectorise; keys are read only where orders are equal.
size_t CountBefore(const uint64_t* orders, const std::string_view* keys, size_t count,
                   uint64_t order, std::string_view key, bool or_equal) {
  // The orders must ascend, so the number of smaller ones is also the index of the first that is
  // not smaller. Searching 7 in 5, 7, 7, 9 gives 1, and at most the keys at 1 and 2 are then
  // compared.
  size_t at = 0;
  for (size_t i = 0; i < count; ++i) at += orders[i] < order;
  while (at < count && orders[at] == order && (or_equal ? keys[at] <= key : keys[at] < key)) ++at;
  return at;
}

// A tree built in one go leaves room in each node, so that the inserts
// that follow split few of them.
constexpr size_t kBuiltFill = 3;  // quarters
}  // namespace

// One empty leaf exists from the start, so a descent needs no case for an empty index.
SpillIndex::SpillIndex() : leaves_(1) {}

SpillIndex::SpillIndex(std::span<const Item> sorted) {
  const size_t leaf_fill = kLeafItems * kBuiltFill / 4;
  const size_t inner_fill = kFanout * kBuiltFill / 4;
  leaves_.reserve(sorted.size() / leaf_fill + 1);
  // The least item under each node of the level being built.
  std::vector<uint32_t> level;
  std::vector<const Item*> least;
  // The test for 0 makes one leaf even for an empty span. Leaves take 24 items each, so 50 items
  // fill them with 24, 24 and 2.
  for (size_t first = 0; first == 0 || first < sorted.size(); first += leaf_fill) {
    const auto id = static_cast<uint32_t>(leaves_.size());
    Leaf& leaf = leaves_.emplace_back();
    const size_t count = std::min(leaf_fill, sorted.size() - first);
    for (size_t i = 0; i < count; ++i) PutIn(leaf, i, sorted[first + i]);
    if (id > 0) leaves_[id - 1].next = id;
    level.push_back(id);
    least.push_back(count > 0 ? &sorted[first] : nullptr);
  }
  size_ = sorted.size();
  // Groups up to 24 nodes under each parent until a single root is left. Of 25 nodes the last gets
  // a parent with one child and no separator, where a descent takes child 0.
  while (level.size() > 1) {
    std::vector<uint32_t> upper;
    std::vector<const Item*> upper_least;
    for (size_t first = 0; first < level.size(); first += inner_fill) {
      upper.push_back(static_cast<uint32_t>(inners_.size()));
      upper_least.push_back(least[first]);
      Inner& inner = inners_.emplace_back();
      inner.count = static_cast<uint32_t>(std::min(inner_fill, level.size() - first));
      for (size_t c = 0; c < inner.count; ++c) {
        inner.child[c] = level[first + c];
        if (c > 0) {
          inner.order[c - 1] = least[first + c]->order;
          inner.key[c - 1] = least[first + c]->key;
        }
      }
    }
    level = std::move(upper);
    least = std::move(upper_least);
    ++height_;
  }
  root_ = level[0];
}

uint32_t SpillIndex::Descend(uint64_t order, std::string_view key, Step* path) const {
  uint32_t node = root_;
  for (size_t level = height_; level > 0; --level) {
    const Inner& inner = inners_[node];
    // An equal separator counts, because its item belongs to the child on its right: with
    // separators 10, 20, 30, order 20 and the same key lead to child 2.
    const auto child = static_cast<uint32_t>(
        CountBefore(inner.order, inner.key, inner.count - 1, order, key, /*or_equal=*/true));
    if (path != nullptr) path[level - 1] = Step{node, child};
    node = inner.child[child];
  }
  return node;
}

size_t SpillIndex::SlotIn(const Leaf& leaf, uint64_t order, std::string_view key) {
  return CountBefore(leaf.order, leaf.key, leaf.count, order, key, /*or_equal=*/false);
}

uint32_t SpillIndex::Find(uint64_t order, std::string_view key) const {
  const Leaf& leaf = leaves_[Descend(order, key, nullptr)];
  const size_t at = SlotIn(leaf, order, key);
  return Holds(leaf, at, order, key) ? leaf.position[at] : kAbsent;
}

uint32_t SpillIndex::FindOrInsert(const Item& item) {
  Step path[kMaxHeight];
  const uint32_t l = Descend(item.order, item.key, path);
  const Leaf& leaf = leaves_[l];
  const size_t at = SlotIn(leaf, item.order, item.key);
  if (Holds(leaf, at, item.order, item.key)) return leaf.position[at];
  // A split grows leaves_ and can move its nodes, so `leaf` must not be used after this call.
  InsertAt(l, at, item, path);
  ++size_;
  return kAbsent;
}

bool SpillIndex::Erase(uint64_t order, std::string_view key) {
  Leaf& leaf = leaves_[Descend(order, key, nullptr)];
  const size_t at = SlotIn(leaf, order, key);
  if (!Holds(leaf, at, order, key)) return false;
  // The separators above stay, even one that names the erased key, since it still divides the
  // items correctly. Later descents may compare it, so the key's bytes must outlive the erase.
  const size_t after = leaf.count - at - 1;
  std::copy_n(leaf.order + at + 1, after, leaf.order + at);
  std::copy_n(leaf.key + at + 1, after, leaf.key + at);
  std::copy_n(leaf.hash + at + 1, after, leaf.hash + at);
  std::copy_n(leaf.position + at + 1, after, leaf.position + at);
  --leaf.count;
  --size_;
  return true;
}

void SpillIndex::Reposition(uint64_t order, std::string_view key, uint32_t position) {
  Leaf& leaf = leaves_[Descend(order, key, nullptr)];
  const size_t at = SlotIn(leaf, order, key);
  assert(Holds(leaf, at, order, key));
  leaf.position[at] = position;
}

void SpillIndex::PutIn(Leaf& leaf, size_t at, const Item& item) {
  // The leaf must have a free slot. Items move right from the back because the ranges overlap; at
  // == count moves nothing and appends.
  const size_t after = leaf.count - at;
  std::copy_backward(leaf.order + at, leaf.order + at + after, leaf.order + at + after + 1);
  std::copy_backward(leaf.key + at, leaf.key + at + after, leaf.key + at + after + 1);
  std::copy_backward(leaf.hash + at, leaf.hash + at + after, leaf.hash + at + after + 1);
  std::copy_backward(leaf.position + at, leaf.position + at + after,
                     leaf.position + at + after + 1);
  leaf.order[at] = item.order;
  leaf.key[at] = item.key;
  leaf.hash[at] = item.hash;
  leaf.position[at] = item.position;
  ++leaf.count;
}

// A full leaf splits in halves, and the least item of the right half
// becomes the separator its parent files it under.
void SpillIndex::InsertAt(uint32_t l, size_t at, const Item& item, const Step* path) {
  if (leaves_[l].count < kLeafItems) {
    PutIn(leaves_[l], at, item);
    return;
  }
  const auto r = static_cast<uint32_t>(leaves_.size());
  leaves_.emplace_back();
  Leaf& left = leaves_[l];
  Leaf& right = leaves_[r];
  constexpr size_t kHalf = kLeafItems / 2;
  std::copy_n(left.order + kHalf, kLeafItems - kHalf, right.order);
  std::copy_n(left.key + kHalf, kLeafItems - kHalf, right.key);
  std::copy_n(left.hash + kHalf, kLeafItems - kHalf, right.hash);
  std::copy_n(left.position + kHalf, kLeafItems - kHalf, right.position);
  right.count = kLeafItems - kHalf;
  left.count = kHalf;
  // The right half must take the old successor before left.next is overwritten, or the rest of the
  // chain would be lost.
  right.next = left.next;
  left.next = r;
  // Slot 16 goes to the end of the left leaf, slot 17 to slot 1 of the right. The new item is thus
  // never the right leaf's first.
  if (at <= kHalf) {
    PutIn(left, at, item);
  } else {
    PutIn(right, at - kHalf, item);
  }
  InsertChild(path, right.order[0], right.key[0], r);
}

void SpillIndex::InsertChild(const Step* path, uint64_t order, std::string_view key,
                             uint32_t child) {
  // Climbs from the leaf's parent until a node has room. At height 0 the loop is skipped and the
  // split leaf gets a root at once.
  for (size_t level = 0; level < height_; ++level) {
    const Step step = path[level];
    Inner& inner = inners_[step.node];
    // The node's separators and children with the new ones in place.
    uint64_t orders[kFanout];
    std::string_view keys[kFanout];
    // One place more than a node has, to hold all 33 children before a split.
    uint32_t children[kFanout + 1];
    const size_t seps = inner.count - 1;
    std::copy_n(inner.order, step.child, orders);
    std::copy_n(inner.key, step.child, keys);
    orders[step.child] = order;
    keys[step.child] = key;
    std::copy(inner.order + step.child, inner.order + seps, orders + step.child + 1);
    std::copy(inner.key + step.child, inner.key + seps, keys + step.child + 1);
    std::copy_n(inner.child, step.child + 1, children);
    children[step.child + 1] = child;
    std::copy(inner.child + step.child + 1, inner.child + inner.count, children + step.child + 2);
    const size_t count = inner.count + 1;
    if (count <= kFanout) {
      std::copy_n(orders, count - 1, inner.order);
      std::copy_n(keys, count - 1, inner.key);
      std::copy_n(children, count, inner.child);
      inner.count = static_cast<uint32_t>(count);
      return;
    }
    // Split: the left keeps `half` children, the separator between the
    // halves moves up, the right takes the rest.
    const size_t half = count / 2;
    const auto r = static_cast<uint32_t>(inners_.size());
    inners_.emplace_back();
    // Looked up again by number, since emplace_back can move the nodes and leave `inner` dangling.
    Inner& left = inners_[step.node];
    Inner& right = inners_[r];
    // Of 33 children the left keeps 16 and the right gets 17. Separators 0 to 14 stay left, 16 to
    // 31 go right, and 15 moves up, kept in neither half.
    std::copy_n(orders, half - 1, left.order);
    std::copy_n(keys, half - 1, left.key);
    std::copy_n(children, half, left.child);
    left.count = static_cast<uint32_t>(half);
    std::copy(orders + half, orders + count - 1, right.order);
    std::copy(keys + half, keys + count - 1, right.key);
    std::copy(children + half, children + count, right.child);
    right.count = static_cast<uint32_t>(count - half);
    order = orders[half - 1];
    key = keys[half - 1];
    child = r;
  }
  // The root split: a new root above both halves.
  assert(height_ + 1 < kMaxHeight);
  const auto root = static_cast<uint32_t>(inners_.size());
  Inner& top = inners_.emplace_back();
  top.order[0] = order;
  top.key[0] = key;
  // Must be read before root_ changes. The old root is a leaf when height_ is still 0, so root_
  // and height_ have to change together.
  top.child[0] = root_;
  top.child[1] = child;
  top.count = 2;
  root_ = root;
  ++height_;
}

}  // namespace tf
