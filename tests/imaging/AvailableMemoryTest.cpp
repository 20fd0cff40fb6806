/*
 * Checks the two halves of deciding whether a picture can be held in memory: the yes or no for
 * given dimensions and a given number of free bytes, and where that number comes from. The first
 * two suites are tables of fixed inputs, so their results don't depend on the machine. The last
 * test reads the running system and can therefore check only bounds, not an exact value.
 */
#include "AvailableMemory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "Bitmap.h"

namespace ulvenar {
namespace {

// The 64-bit operand keeps products such as 2 * kGiB from overflowing int.
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
// As the available amount, this leaves the refusal to the limits on the dimensions: 32768 x 32768
// is exactly 2^30 pixels and fits, one more row doesn't.
constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();

// ---------------------------------------------------------------------------
// The decision, against a given number of available bytes.

struct FitCase {
  const char* name;
  std::uint32_t width;
  std::uint32_t height;
  // In bytes, at 4 per pixel, and the bound is inclusive: 7 x 5 needs 140, so 140 fits and 139
  // doesn't. The 5472 x 3648 photo needs 79847424, more than the 67108864 of 64 MiB.
  std::uint64_t available;
  bool fits;
};

// GoogleTest finds this overload through the argument's namespace and prints the case name in
// failure messages instead of the raw bytes of the struct.
void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

class FitsInMemoryTest : public testing::TestWithParam<FitCase> {};

TEST_P(FitsInMemoryTest, DecidesAgainstTheAvailableBytesAndTheCap) {
  const FitCase& c = GetParam();
  EXPECT_EQ(Bitmap::FitsInMemory(c.width, c.height, c.available), c.fits);
}

INSTANTIATE_TEST_SUITE_P(Cases, FitsInMemoryTest,
                         testing::Values(FitCase{"ExactlyTheAvailableBytes", 7, 5, 7 * 5 * 4, true},
                                         FitCase{"OneByteMoreThanAvailable", 7, 5, 7 * 5 * 4 - 1, false},
                                         // A 20-megapixel photo on a machine with 64 MiB to spare.
                                         FitCase{"CameraPhotoOnABusyMachine", 5472, 3648, 64 << 20, false},
                                         FitCase{"CameraPhotoWithRoomToSpare", 5472, 3648, 2 * kGiB, true},
                                         FitCase{"OneGigapixelExactly", 32768, 32768, kUnlimited, true},
                                         FitCase{"OneRowOverOneGigapixel", 32768, 32769, kUnlimited, false},
                                         FitCase{"ZeroWidth", 0, 5, kUnlimited, false},
                                         FitCase{"ZeroHeight", 5, 0, kUnlimited, false},
                                         FitCase{"NothingAvailable", 1, 1, 0, false},
                                         FitCase{"WidthBeyondSignedRange", 0x80000000u, 1, kUnlimited, false},
                                         FitCase{"HeightBeyondSignedRange", 1, 0x80000000u, kUnlimited, false},
                                         // The byte count would overflow 32 bits many times over.
                                         FitCase{"LargestDimensions", 0xFFFFFFFFu, 0xFFFFFFFFu, kUnlimited, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Reading MemAvailable.

struct ParseCase {
  const char* name;
  std::string text;
  // Empty when the text must be refused, which compares unequal to a reading of 0. The largest
  // accepted figure is 2^54 - 1 kB, or 2^64 - 1024 bytes; one kB more would be 2^64 and wrap to 0.
  std::optional<std::uint64_t> bytes;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class ParseMemAvailableTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseMemAvailableTest, TakesTheKilobytesOfItsOwnLine) {
  EXPECT_EQ(ParseMemAvailable(GetParam().text), GetParam().bytes);
}

// The expected values are widened before multiplying where int is too small: 24320872 * 1024 is
// already past 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseMemAvailableTest,
    testing::Values(ParseCase{"UsualLayout",
                              "MemTotal:       24683500 kB\nMemFree:         1000001 kB\n"
                              "MemAvailable:   24320872 kB\nBuffers:          123456 kB\n",
                              std::uint64_t{24320872} * 1024},
                    ParseCase{"LastLineWithoutNewline", "MemFree: 3 kB\nMemAvailable: 17 kB", 17 * 1024},
                    ParseCase{"Missing", "MemTotal: 100 kB\nMemFree: 50 kB\n", std::nullopt},
                    // Only a line that starts with the key counts.
                    ParseCase{"KeyInsideAnotherLine", "XMemAvailable: 5 kB\nMemFree: 6 kB\n", std::nullopt},
                    ParseCase{"NoNumber", "MemAvailable: kB\n", std::nullopt},
                    ParseCase{"OtherUnit", "MemAvailable: 5 MB\n", std::nullopt},
                    ParseCase{"LargestThatFits", "MemAvailable: 18014398509481983 kB\n",
                              std::uint64_t{18014398509481983} * 1024},
                    ParseCase{"TooLargeInBytes", "MemAvailable: 18014398509481984 kB\n", std::nullopt},
                    ParseCase{"Empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Needs a system with /proc/meminfo. The ASSERT ends the test before an empty optional is
// dereferenced.
TEST(AvailableMemoryTest, ThisMachinesMemAvailableIsReadAndWithinPhysicalMemory) {
  const std::optional<std::uint64_t> available = ReadMemAvailable();
  ASSERT_TRUE(available.has_value()) << "/proc/meminfo gave no MemAvailable";
  EXPECT_GT(*available, 0u);
  EXPECT_LE(*available, PhysicalMemoryBytes());
  EXPECT_EQ(*available % 1024, 0u) << "not converted from kB";
}

}  // namespace
}  // namespace ulvenar
