#include "Octree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <tuple>
#include <vector>

namespace ulvenar {
namespace {

bool ByValue(const Rgb& a, const Rgb& b) { return std::tie(a.red, a.green, a.blue) < std::tie(b.red, b.green, b.blue); }

std::vector<Rgb> Sorted(std::vector<Rgb> colours) {
  std::sort(colours.begin(), colours.end(), ByValue);
  return colours;
}

void Add(OctreeQuantiser& quantiser, const Rgb& colour) { quantiser.AddColour(colour.red, colour.green, colour.blue); }

// Colour p (0..255) lies under its own level-5 node: red carries the low five
// bits of p and green the high three in their bits 7..3. Variant 1 sets blue
// bit 2, a sibling leaf under the same level-5 node.
Rgb UnderNode(int p, int variant = 0) {
  return Rgb{static_cast<std::uint8_t>((p & 31) << 3), static_cast<std::uint8_t>((p >> 5) << 3),
             static_cast<std::uint8_t>(variant * 4)};
}

TEST(OctreeTest, ListsLeavesDepthFirstInChildOrder) {
  OctreeQuantiser quantiser;
  const std::vector<Rgb> added = {{255, 255, 255}, {255, 0, 0}, {0, 0, 0}, {128, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  for (const Rgb& colour : added) Add(quantiser, colour);
  // Child numbers at the root: black 0, blue 1, green 2, both reds 4, white 7;
  // below, 128 has bit 6 clear (child 0), 255 set (child 4).
  EXPECT_EQ(quantiser.Palette(),
            (std::vector<Rgb>{{0, 0, 0}, {0, 0, 255}, {0, 255, 0}, {128, 0, 0}, {255, 0, 0}, {255, 255, 255}}));
}

TEST(OctreeTest, LeafColourIsTheMeanWithTheRemainderDropped) {
  OctreeQuantiser quantiser;
  Add(quantiser, {100, 4, 200});
  Add(quantiser, {103, 7, 201});
  EXPECT_EQ(quantiser.LeafCount(), 1);
  EXPECT_EQ(quantiser.Palette(), (std::vector<Rgb>{{101, 5, 200}}));
}

TEST(OctreeTest, FoldsTheMostRecentlyMadeNodeOfTheDeepestLevel) {
  OctreeQuantiser quantiser;
  // Node 0 gets one leaf now and a second one last; node 254, made after
  // nodes 1..253, gets two leaves in between. The 257th leaf must fold node
  // 254, the newest, not node 0, the oldest or the one just used.
  Add(quantiser, UnderNode(0, 0));
  for (int p = 1; p <= 253; ++p) Add(quantiser, UnderNode(p));
  Add(quantiser, UnderNode(254, 0));
  Add(quantiser, UnderNode(254, 1));
  EXPECT_EQ(quantiser.LeafCount(), 256);
  Add(quantiser, UnderNode(0, 1));
  EXPECT_EQ(quantiser.LeafCount(), 256);

  std::vector<Rgb> expected = {UnderNode(0, 0), UnderNode(0, 1), Rgb{240, 56, 2}};
  for (int p = 1; p <= 253; ++p) expected.push_back(UnderNode(p));
  EXPECT_EQ(Sorted(quantiser.Palette()), Sorted(expected));
}

TEST(OctreeTest, FoldsSingleChildNodesUntilALevelUpGivesWay) {
  OctreeQuantiser quantiser;
  for (int p = 0; p <= 255; ++p) Add(quantiser, UnderNode(p));
  // A 257th leaf under a new level-5 node. Folding the 257 level-5 nodes, each
  // with one leaf, frees nothing; then the newest level-4 node, made for
  // p = 222 and holding p = 222, 223, 254 and 255, becomes one leaf.
  Add(quantiser, Rgb{0, 0, 8});
  EXPECT_EQ(quantiser.LeafCount(), 254);
  // The same cell right after the fold reaches the folded node, not the leaf
  // that the last colour went to before.
  for (int i = 0; i < 3; ++i) Add(quantiser, Rgb{1, 1, 11});
  EXPECT_EQ(quantiser.LeafCount(), 254);
  std::vector<Rgb> expected = {Rgb{0, 0, 10}, Rgb{244, 52, 0}};  // (8 + 3 x 11) / 4 = 10
  for (int p = 0; p <= 255; ++p)
    if (p != 222 && p != 223 && p != 254 && p != 255) expected.push_back(UnderNode(p));
  EXPECT_EQ(Sorted(quantiser.Palette()), Sorted(expected));

  // The folded node is a leaf from now on: colours of its cell add to it.
  for (int i = 0; i < 5; ++i) Add(quantiser, Rgb{255, 63, 15});
  EXPECT_EQ(quantiser.LeafCount(), 254);
  expected.erase(std::find(expected.begin(), expected.end(), Rgb{244, 52, 0}));
  expected.push_back(Rgb{250, 58, 8});  // (976 + 5 x 255) / 9, (208 + 5 x 63) / 9, 75 / 9
  EXPECT_EQ(Sorted(quantiser.Palette()), Sorted(expected));
}

TEST(OctreeTest, NeverHoldsMoreThan256LeavesAfterAColour) {
  OctreeQuantiser quantiser;
  std::mt19937 random(7);
  for (int i = 0; i < 200000; ++i) {
    const auto value = random();
    quantiser.AddColour(static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                        static_cast<std::uint8_t>(value >> 16));
    ASSERT_LE(quantiser.LeafCount(), 256) << "after colour " << i;
  }
  EXPECT_EQ(static_cast<int>(quantiser.Palette().size()), quantiser.LeafCount());
}

TEST(OctreeTest, SumsDoNotOverflowWhenOneLeafTakesEveryPixel) {
  // 255 x 17 million exceeds 32 bits; a wrapped sum would give a dark mean.
  OctreeQuantiser quantiser;
  const std::vector<std::uint8_t> white(std::size_t{1} << 22, 255);  // 2^20 pixels
  for (int i = 0; i < 17; ++i) quantiser.AddBgraPixels(white.data(), white.size() / 4);
  EXPECT_EQ(quantiser.Palette(), (std::vector<Rgb>{{255, 255, 255}}));
}

TEST(OctreeTest, PictureIsReadTopRowFirst) {
  // Bottom-up storage: the top row is the last in memory. Which colour comes
  // first decides which node is newest, and so which one a reduction folds.
  auto bitmap = Bitmap::Allocate(256, 2);
  ASSERT_TRUE(bitmap.has_value());
  // Top row: node 254's two leaves then 254 single nodes; bottom row: node 0's
  // two leaves then more single nodes under the same nodes as the top row.
  auto put = [&bitmap](int x, int y, const Rgb& c) {
    std::uint8_t* pixel = bitmap->Row(y) + x * 4;
    pixel[0] = c.blue;
    pixel[1] = c.green;
    pixel[2] = c.red;
    pixel[3] = 255;
  };
  put(0, 0, UnderNode(254, 0));
  put(1, 0, UnderNode(254, 1));
  for (int x = 2; x < 256; ++x) put(x, 0, UnderNode(x - 1));  // nodes 1..254: 254 already made
  put(0, 1, UnderNode(0, 0));
  put(1, 1, UnderNode(0, 1));
  for (int x = 2; x < 256; ++x) put(x, 1, UnderNode(x - 1));
  // Read top first: leaves of nodes 1..254 (255 with node 254's pair), then
  // node 0's two make 257: node 0, the newest, folds.
  const std::vector<Rgb> palette = BuildOctreePalette(bitmap->View());
  EXPECT_NE(std::find(palette.begin(), palette.end(), Rgb{0, 0, 2}), palette.end());
  EXPECT_NE(std::find(palette.begin(), palette.end(), UnderNode(254, 1)), palette.end());
}

}  // namespace
}  // namespace ulvenar
