// Octree colour quantisation: at most 256 palette colours for a picture.
//
// Colours are added one by one; a leaf stands for the colours that share the
// top 6 bits of red, green and blue (level 6), or for a whole reduced subtree.
// Whenever a new leaf takes the count above 256, the most recently made inner
// node of the deepest level that has one is folded into a leaf. The palette is
// the leaves in depth-first child order, each the integer mean of its pixels.
// The result depends only on the colours and their order, so pixels are added
// top row first, left to right.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Bitmap.h"
#include "Rgb.h"

namespace ulvenar {

class OctreeQuantiser {
 public:
  static constexpr int kMaxColours = 256;

  OctreeQuantiser();

  void AddColour(std::uint8_t red, std::uint8_t green, std::uint8_t blue);
  // `count` pixels of 4 bytes each: blue, green, red, (ignored).
  void AddBgraPixels(const std::uint8_t* bgra, std::size_t count);

  int LeafCount() const { return leafCount_; }
  // The leaves' mean colours in depth-first child order; empty before any colour.
  std::vector<Rgb> Palette() const;

 private:
  static constexpr int kLeafLevel = 6;
  static constexpr std::int32_t kNone = -1;

  struct Node {
    // 64 bits: one leaf may collect 65535 x 65535 pixels of 255.
    std::uint64_t redSum = 0;
    std::uint64_t greenSum = 0;
    std::uint64_t blueSum = 0;
    std::uint32_t pixelCount = 0;
    std::int32_t children[8] = {kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone};
    std::int32_t nextReducible = kNone;  // the next older inner node of the same level
    bool isLeaf = false;
  };

  std::int32_t NewNode(int level);
  void ReduceOnce();
  void CollectPalette(std::int32_t node, std::vector<Rgb>& palette) const;

  // All nodes live in one pool; folded children go to a free list for reuse.
  std::vector<Node> nodes_;
  std::vector<std::int32_t> freeNodes_;
  std::int32_t reducible_[kLeafLevel];  // per level 0..5, the newest first
  int leafCount_ = 0;

  // The leaf each 6-bit cell of colours reached, tagged with the generation it
  // was found in. Every colour of a cell takes the same path, and only a
  // reduction can change where a path ends, so a reduction starts a new
  // generation and every older entry stops counting. Sixteen bits suffice: a
  // node's cell of colours gets a node at most once (a folded node never grows
  // children again), so at most 1 + 8 + ... + 8^5 = 37449 inner nodes are ever
  // made, and each new generation folds one of them.
  static constexpr int kCellBits = 18;
  std::vector<std::uint32_t> cellLeaf_;  // generation << 16 | leaf index (the pool stays below 2048)
  std::uint32_t generation_ = 1;
};

// Builds the palette of a whole picture, top row first.
std::vector<Rgb> BuildOctreePalette(const BitmapView& bitmap);

}  // namespace ulvenar
