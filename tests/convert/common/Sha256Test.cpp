// SHA-256 against the standard's own examples and against sha256sum, a
// separate implementation, on a file of odd length read in several pieces.
#include "Sha256.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ReferenceTools.h"
#include "TestFiles.h"

namespace ulvenar {
namespace {

struct DigestCase {
  const char* name;
  std::string message;
  const char* hex;
};

void PrintTo(const DigestCase& c, std::ostream* os) { *os << c.name; }

class Sha256Test : public ::testing::TestWithParam<DigestCase> {};

TEST_P(Sha256Test, GivesTheStandardsDigest) {
  const DigestCase& c = GetParam();
  EXPECT_EQ(HexDigits(Sha256Of(c.message.data(), c.message.size())), c.hex);
  // Fed a byte at a time, the blocks are filled across calls.
  Sha256 bytewise;
  for (const char byte : c.message) bytewise.Add(&byte, 1);
  EXPECT_EQ(HexDigits(bytewise.Finish()), c.hex);
}

// FIPS 180-4's examples (one block, two blocks) and the empty message; a
// message of 56 bytes leaves no room for the length in its first block.
INSTANTIATE_TEST_SUITE_P(
    Messages, Sha256Test,
    ::testing::Values(DigestCase{"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
                      DigestCase{"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
                      DigestCase{"two_blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                                 "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
                      DigestCase{"a_million_a", std::string(1000000, 'a'),
                                 "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Sha256FileTest, AgreesWithSha256sumAndRefusesWhatIsNoFile) {
  test::TempDir dir;
  std::vector<std::uint8_t> bytes(200003);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + (i >> 9));
  test::WriteFileBytes(dir.File("program"), bytes);
  const std::optional<Sha256Digest> digest = Sha256OfFile(dir.File("program"));
  ASSERT_TRUE(digest.has_value());
  const test::ToolRun said = test::RunTool({"sha256sum", dir.File("program")});
  ASSERT_EQ(said.exitStatus, 0);
  EXPECT_EQ(HexDigits(*digest), std::string(said.output.begin(), said.output.begin() + 64));
  EXPECT_FALSE(Sha256OfFile(dir.File("missing")).has_value());
  EXPECT_FALSE(Sha256OfFile(dir.Path()).has_value()) << "a folder has no contents to hash";
}

}  // namespace
}  // namespace ulvenar
