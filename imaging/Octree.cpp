/*
 * Reduces a picture's colours to a small palette with a tree that branches on one bit each of red,
 * green and blue per level. A pixel is added to the sums of one leaf; when there are more than
 * kMaxColours leaves, the deepest inner nodes are folded into leaves until the count fits again.
 * Palette() then averages the leaves. Nodes live in one pool and refer to each other by index.
 */
#include "Octree.h"

namespace ulvenar {

OctreeQuantiser::OctreeQuantiser() : cellLeaf_(std::size_t{1} << kCellBits, 0) {
  // A tree never holds more than 257 leaves and six inner nodes above each, so
  // this is room for every node it can ever have at once.
  nodes_.reserve(2048);
  for (auto& head : reducible_) head = kNone;
  NewNode(0);
}

std::int32_t OctreeQuantiser::NewNode(int level) {
  std::int32_t index;
  if (!freeNodes_.empty()) {
    index = freeNodes_.back();
    freeNodes_.pop_back();
    // A reused node still holds its old sums and leaf flag.
    nodes_[index] = Node{};
  } else {
    index = static_cast<std::int32_t>(nodes_.size());
    nodes_.emplace_back();
  }
  Node& node = nodes_[index];
  if (level == kLeafLevel) {
    node.isLeaf = true;
    ++leafCount_;
  } else {
    // Inner nodes form one linked list per level, newest first, from which ReduceOnce() picks.
    node.nextReducible = reducible_[level];
    reducible_[level] = index;
  }
  return index;
}

void OctreeQuantiser::AddColour(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  const std::uint32_t cell = (static_cast<std::uint32_t>(red >> 2) << 12) |
                             (static_cast<std::uint32_t>(green >> 2) << 6) | static_cast<std::uint32_t>(blue >> 2);
  std::uint32_t& cached = cellLeaf_[cell];
  std::int32_t node = 0;
  // The high half of a cache entry is the generation it was stored in, the low half a node index.
  // An entry from before the last fold misses, and the tree is walked again.
  if (cached >> 16 == generation_) {
    node = static_cast<std::int32_t>(cached & 0xFFFF);
  } else {
    int level = 0;
    while (!nodes_[node].isLeaf) {
      const int bit = 7 - level;
      // For colour (200, 100, 50) the top bits 1, 0, 0 choose child 4, the next ones 1, 1, 0 child
      // 6.
      const int child = (((red >> bit) & 1) << 2) | (((green >> bit) & 1) << 1) | ((blue >> bit) & 1);
      std::int32_t next = nodes_[node].children[child];
      if (next == kNone) {
        next = NewNode(level + 1);  // may move the pool: index again below
        nodes_[node].children[child] = next;
      }
      node = next;
      ++level;
    }
    cached = generation_ << 16 | static_cast<std::uint32_t>(node);
  }

  Node& leaf = nodes_[node];
  ++leaf.pixelCount;
  leaf.redSum += red;
  leaf.greenSum += green;
  leaf.blueSum += blue;

  if (leafCount_ > kMaxColours) {
    while (leafCount_ > kMaxColours) ReduceOnce();
    // Folding frees nodes that cache entries may name and NewNode() may hand out again; a new
    // generation voids those entries without clearing the table.
    ++generation_;
  }
}

void OctreeQuantiser::AddBgraPixels(const std::uint8_t* bgra, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i, bgra += 4) AddColour(bgra[2], bgra[1], bgra[0]);
}

void OctreeQuantiser::ReduceOnce() {
  int level = kLeafLevel - 1;
  while (level > 0 && reducible_[level] == kNone) --level;
  const std::int32_t index = reducible_[level];
  if (index == kNone) return;  // only the root is left, already a leaf
  reducible_[level] = nodes_[index].nextReducible;

  // Every level below this one has no inner node left, so all children are leaves.
  int childCount = 0;
  for (std::int32_t& child : nodes_[index].children) {
    if (child == kNone) continue;
    const Node& folded = nodes_[child];
    Node& parent = nodes_[index];
    parent.pixelCount += folded.pixelCount;
    parent.redSum += folded.redSum;
    parent.greenSum += folded.greenSum;
    parent.blueSum += folded.blueSum;
    freeNodes_.push_back(child);
    child = kNone;
    ++childCount;
  }
  nodes_[index].isLeaf = true;
  nodes_[index].nextReducible = kNone;
  // Three children become one leaf, so the count drops by two; a single child leaves it unchanged,
  // which is why AddColour() calls this in a loop.
  leafCount_ -= childCount - 1;
}

void OctreeQuantiser::CollectPalette(std::int32_t index, std::vector<Rgb>& palette) const {
  const Node& node = nodes_[index];
  if (node.isLeaf) {
    if (node.pixelCount == 0) return;  // guards the division; every leaf is made for a pixel
    // Integer division rounds down: two pixels with red 10 and 13 give 11.
    palette.push_back(Rgb{static_cast<std::uint8_t>(node.redSum / node.pixelCount),
                          static_cast<std::uint8_t>(node.greenSum / node.pixelCount),
                          static_cast<std::uint8_t>(node.blueSum / node.pixelCount)});
    return;
  }
  for (const std::int32_t child : node.children)
    if (child != kNone) CollectPalette(child, palette);
}

std::vector<Rgb> OctreeQuantiser::Palette() const {
  std::vector<Rgb> palette;
  palette.reserve(kMaxColours);
  CollectPalette(0, palette);
  return palette;
}

std::vector<Rgb> BuildOctreePalette(const BitmapView& bitmap) {
  OctreeQuantiser quantiser;
  for (std::int32_t y = 0; y < bitmap.height; ++y)
    quantiser.AddBgraPixels(bitmap.Row(y), static_cast<std::size_t>(bitmap.width));
  return quantiser.Palette();
}

}  // namespace ulvenar
