/*
 * Runs pixel arrays through LzwEncoder into a sink and checks the bytes that come out. Most tests
 * decode those bytes again with the test decoder, which also reports each code and its width, so
 * that clear codes and width changes can be checked as well as pixels. One test pins the exact
 * bytes of a tiny stream, and the last uses a sink that fails.
 */
#include "Lzw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "GifTestDecoding.h"
#include "MemorySinks.h"

namespace ulvenar {
namespace {

// Feeds the pixels in order, at most piece at a time, then calls Finish once: 10 pixels in pieces
// of 7 go in as 7 and 3. The piece must not be 0, or the loop would not advance. Empty input goes
// straight to Finish.
std::vector<std::uint8_t> Compress(const std::vector<std::uint8_t>& pixels, std::size_t piece) {
  test::MemorySink sink;
  LzwEncoder encoder(sink);
  for (std::size_t at = 0; at < pixels.size(); at += piece)
    EXPECT_TRUE(encoder.Encode(pixels.data() + at, std::min(piece, pixels.size() - at)));
  EXPECT_TRUE(encoder.Finish());
  return sink.bytes;
}

// The fixed seed makes each run use the same pixels. Values lie in 0..distinct-1, so distinct must
// be 1..256.
std::vector<std::uint8_t> RandomPixels(std::size_t count, int distinct, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> pixels(count);
  for (auto& pixel : pixels) pixel = static_cast<std::uint8_t>(random() % static_cast<unsigned>(distinct));
  return pixels;
}

// The name becomes the suffix of the test's name, so it must be unique and hold only letters,
// digits and underscores.
struct StreamCase {
  const char* name;
  std::vector<std::uint8_t> pixels;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class LzwRoundTripTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(LzwRoundTripTest, DecodesToThePixelsFromClearToEndCode) {
  const StreamCase& c = GetParam();
  // One more than the size passes everything in one call and keeps the piece above 0 when there
  // are no pixels.
  const std::vector<std::uint8_t> bytes = Compress(c.pixels, c.pixels.size() + 1);
  const test::LzwDecoding decoded = test::DecodeLzw(bytes);
  // Must stop the test here: front and back below need at least one code.
  ASSERT_EQ(decoded.error, "");
  EXPECT_EQ(decoded.pixels, c.pixels);
  EXPECT_EQ(decoded.codes.front(), LzwEncoder::kClearCode);
  EXPECT_EQ(decoded.codes.back(), LzwEncoder::kEndCode);
  EXPECT_LE(*std::max_element(decoded.codeWidths.begin(), decoded.codeWidths.end()), 12);
  // The row-by-row use of the encoder: pieces of any size give the same bytes.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{1000}})
    EXPECT_EQ(Compress(c.pixels, piece), bytes) << "in pieces of " << piece;
}

std::vector<std::uint8_t> EveryValueRepeatedly() {
  std::vector<std::uint8_t> pixels;
  // As 7 is odd, each round holds all 256 values once; the next round shifts them by one (0, 7,
  // 14, then 1, 8, 15).
  for (int round = 0; round < 60; ++round)
    for (int value = 0; value < 256; ++value) pixels.push_back(static_cast<std::uint8_t>((value * 7 + round) & 255));
  return pixels;
}

INSTANTIATE_TEST_SUITE_P(Cases, LzwRoundTripTest,
                         ::testing::Values(StreamCase{"no_pixels", {}}, StreamCase{"one_pixel", {200}},
                                           StreamCase{"two_pixels", {1, 0}},
                                           // Each string is the last one plus its own first pixel:
                                           // the code the decoder has not made yet.
                                           StreamCase{"long_run_of_one_value", std::vector<std::uint8_t>(100000, 9)},
                                           StreamCase{"two_values_alternating",
                                                      [] {
                                                        std::vector<std::uint8_t> pixels(30000);
                                                        for (std::size_t i = 0; i < pixels.size(); ++i)
                                                          pixels[i] = i % 2 ? 255 : 0;
                                                        return pixels;
                                                      }()},
                                           StreamCase{"every_value_repeatedly", EveryValueRepeatedly()},
                                           StreamCase{"random_with_several_clears", RandomPixels(30000, 256, 1)},
                                           StreamCase{"random_few_values", RandomPixels(60000, 5, 2)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LzwTest, OnePixelIsClearPixelEndAtNineBits) {
  // Codes 256, 0 and 257 of 9 bits each, lowest bit first, set bits 8, 18 and 26; the 27 bits fill
  // four bytes.
  EXPECT_EQ(Compress({0}, 1), (std::vector<std::uint8_t>{0x00, 0x01, 0x04, 0x04}));
}

TEST(LzwTest, ClearCodeComesWhenTheNextFreeCodeIs4095AndResetsTheWidth) {
  const test::LzwDecoding decoded = test::DecodeLzw(Compress(RandomPixels(40000, 256, 3), 40000));
  ASSERT_EQ(decoded.error, "");
  std::vector<std::size_t> clears;
  for (std::size_t i = 0; i < decoded.codes.size(); ++i)
    if (decoded.codes[i] == LzwEncoder::kClearCode) clears.push_back(i);
  // The first clear opens the stream, so three give at least two full tables to measure.
  ASSERT_GE(clears.size(), 3u);
  for (std::size_t n = 1; n < clears.size(); ++n) {
    // 3837 codes add the strings 258..4094; the 3838th is followed by the clear.
    EXPECT_EQ(clears[n] - clears[n - 1], 3839u) << "clear code " << n;
    // The clear code itself still has the old table's width; only the code after it is back at 9
    // bits.
    EXPECT_EQ(decoded.codeWidths[clears[n]], 12);
    EXPECT_EQ(decoded.codeWidths[clears[n] + 1], 9);
  }
  // Widths grow at the usual points: code 256 of a table is the first of 10
  // bits, code 768 the first of 11, code 1792 the first of 12.
  EXPECT_EQ(decoded.codeWidths[255], 9);
  // Index 0 is the clear code, so index n is the table's nth code, which adds string 257 + n. Code
  // 255 adds 512, the first value that needs 10 bits.
  EXPECT_EQ(decoded.codeWidths[256], 10);
  EXPECT_EQ(decoded.codeWidths[767], 10);
  EXPECT_EQ(decoded.codeWidths[768], 11);
  EXPECT_EQ(decoded.codeWidths[1791], 11);
  EXPECT_EQ(decoded.codeWidths[1792], 12);
}

TEST(LzwTest, StopsAtAFailedWrite) {
  const std::vector<std::uint8_t> pixels = RandomPixels(200000, 256, 4);
  test::FailingSink sink(100);
  LzwEncoder encoder(sink);
  bool encoded = true;
  // The pixel count is a multiple of 1000, so the fixed piece never reads past the end.
  for (std::size_t at = 0; at < pixels.size() && encoded; at += 1000)
    encoded = encoder.Encode(pixels.data() + at, 1000);
  EXPECT_FALSE(encoded);
  // The failure has to last: Finish reports it too, after Encode already has.
  EXPECT_FALSE(encoder.Finish());
}

}  // namespace
}  // namespace ulvenar
