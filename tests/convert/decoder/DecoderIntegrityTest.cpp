// The decoder's integrity test, and the run's answer to the user when it fails.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "ConversionRun.h"
#include "DecoderIntegrity.h"
#include "RecordingHost.h"
#include "StandInDecoder.h"
#include "TestFiles.h"

namespace ulvenar {
namespace {

using test::RecordingHost;
using test::TempDir;

// Positions at both ends of the second kilobyte and in between.
const DecoderSignature kSignature{{0, 5, 511, 1023}, {0x11, 0x22, 0x33, 0x44}, {}};

// A file of `size` bytes (all 0xAB) holding kSignature's values where they fit.
void WriteSignedFile(const std::string& path, std::size_t size) {
  std::vector<std::uint8_t> bytes(size, 0xAB);
  for (std::size_t i = 0; i < 4; ++i)
    if (1024u + kSignature.positions[i] < size) bytes[1024 + kSignature.positions[i]] = kSignature.values[i];
  test::WriteFileBytes(path, bytes);
}

struct SignatureCase {
  const char* name;
  long size;            // -1: nothing of that name
  int changedPosition;  // index into kSignature whose byte is altered, or -1
  bool folder;
  bool expected;
};

void PrintTo(const SignatureCase& c, std::ostream* os) { *os << c.name; }

class SignatureMatchTest : public ::testing::TestWithParam<SignatureCase> {};

TEST_P(SignatureMatchTest, AllFourBytesOfTheSecondKilobyteMustMatch) {
  const SignatureCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.File("dcraw");
  if (c.folder) {
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
  } else if (c.size >= 0) {
    WriteSignedFile(path, static_cast<std::size_t>(c.size));
    if (c.changedPosition >= 0) {
      auto bytes = test::ReadFileBytes(path);
      bytes[1024 + kSignature.positions[static_cast<std::size_t>(c.changedPosition)]] ^= 0x01;
      test::WriteFileBytes(path, bytes);
    }
  }
  EXPECT_EQ(DecoderSignatureMatches(path, kSignature), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, SignatureMatchTest,
                         ::testing::Values(SignatureCase{"exactly_2048_bytes_all_match", 2048, -1, false, true},
                                           SignatureCase{"longer_file_all_match", 70000, -1, false, true},
                                           SignatureCase{"missing_file", -1, -1, false, false},
                                           SignatureCase{"empty_file", 0, -1, false, false},
                                           SignatureCase{"first_kilobyte_only", 1024, -1, false, false},
                                           SignatureCase{"one_byte_short_of_2048", 2047, -1, false, false},
                                           SignatureCase{"first_byte_differs", 4096, 0, false, false},
                                           SignatureCase{"second_byte_differs", 4096, 1, false, false},
                                           SignatureCase{"third_byte_differs", 4096, 2, false, false},
                                           SignatureCase{"last_byte_differs", 4096, 3, false, false},
                                           SignatureCase{"folder", -1, -1, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DecoderSignatureTest, PositionOutsideTheSecondKilobyteIsRefusedNotRead) {
  TempDir dir;
  WriteSignedFile(dir.File("dcraw"), 4096);
  DecoderSignature beyond = kSignature;
  beyond.positions[3] = 1024;  // would be file byte 2048, which holds 0xAB
  beyond.values[3] = 0xAB;
  EXPECT_FALSE(DecoderSignatureMatches(dir.File("dcraw"), beyond));
}

TEST(DecoderSignatureTest, BundledDecoderCarriesTheBuiltInSignature) {
  const std::string bundled = std::string(ULVENAR_BIN_DIR) + "/dcraw";
  EXPECT_TRUE(DecoderSignatureMatches(bundled, BundledDecoderSignature()));
  // The values were read from the decoder, not left as placeholders.
  EXPECT_EQ(test::SignatureOfFile(bundled).values, BundledDecoderSignature().values);
  DecoderSignature other = BundledDecoderSignature();
  other.values[2] ^= 0x80;
  EXPECT_FALSE(DecoderSignatureMatches(bundled, other));
}

enum class DecoderState { Missing, TooShortScript, OneByteDiffers, FolderNamedDcraw, NotExecutableButGenuine, Genuine };

struct CheckCase {
  const char* name;
  DecoderState state;
  bool expected;
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class CheckDecoderTest : public ::testing::TestWithParam<CheckCase> {};

// The check comes before the window goes busy: a run whose decoder fails it
// shows one message and nothing else.
TEST_P(CheckDecoderTest, RefusesAnythingButTheGenuineDecoderWithOneMessage) {
  TempDir appDir;
  const std::string decoder = appDir.File("dcraw");
  DecoderSignature signature = kSignature;
  switch (GetParam().state) {
    case DecoderState::Missing: break;
    case DecoderState::TooShortScript:
      // A working program, but too short to hold the integrity bytes.
      test::WriteFileText(decoder, "#!/bin/sh\nexit 0\n");
      ASSERT_EQ(chmod(decoder.c_str(), 0755), 0);
      break;
    case DecoderState::OneByteDiffers:
      signature = test::WriteStandInDecoder(appDir.Path(), "exit 0\n");
      signature.values[1] ^= 0x01;
      break;
    case DecoderState::FolderNamedDcraw: ASSERT_EQ(mkdir(decoder.c_str(), 0755), 0); break;
    case DecoderState::NotExecutableButGenuine:
      // Only the bytes count here; starting it is the decoder job's business.
      signature = test::WriteStandInDecoder(appDir.Path(), "exit 0\n");
      ASSERT_EQ(chmod(decoder.c_str(), 0644), 0);
      break;
    case DecoderState::Genuine: signature = test::WriteStandInDecoder(appDir.Path(), "exit 0\n"); break;
  }
  TempDir out;
  test::WriteFileText(out.File("IMG_0001.CR2"), "raw bytes");
  RecordingHost host;
  host.rows = {out.File("IMG_0001.CR2")};
  host.folderText = out.Path();
  RunOptions options;
  options.signature = signature;
  options.confinement = DecoderConfinement::Unconfined;
  ConversionRun run(host, host, appDir.Path() + "/", host.stop, options);
  run.ConvertButtonClick(host.Inputs());
  const std::vector<std::string> refused = {"folder " + out.Path(),
                                            "message Error Ok: Error, please re-install software."};
  if (GetParam().expected) {
    ASSERT_GE(host.calls.size(), 2u);
    EXPECT_EQ(host.calls[1], "busy") << "a genuine decoder lets the run start";
  } else {
    EXPECT_EQ(host.calls, refused);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CheckDecoderTest,
                         ::testing::Values(CheckCase{"missing", DecoderState::Missing, false},
                                           CheckCase{"too_short_script", DecoderState::TooShortScript, false},
                                           CheckCase{"one_byte_differs", DecoderState::OneByteDiffers, false},
                                           CheckCase{"folder_named_dcraw", DecoderState::FolderNamedDcraw, false},
                                           CheckCase{"not_executable_but_genuine",
                                                     DecoderState::NotExecutableButGenuine, true},
                                           CheckCase{"genuine", DecoderState::Genuine, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The bundled decoder copied beside the program and changed as a damaged
// download, a careless edit or a planted copy would change it, away from the
// four bytes: the whole file's digest refuses every one before any decoder
// is started, with the message of a missing decoder.
struct ChangedDecoderCase {
  const char* name;
  void (*change)(std::vector<std::uint8_t>& bytes);
  bool accepted;
};

void PrintTo(const ChangedDecoderCase& c, std::ostream* os) { *os << c.name; }

void LeaveAsIs(std::vector<std::uint8_t>&) {}

void RenameACamera(std::vector<std::uint8_t>& bytes) {
  const std::string camera = "Canon EOS D30";
  const auto found = std::search(bytes.begin(), bytes.end(), camera.begin(), camera.end());
  ASSERT_NE(found, bytes.end()) << "the decoder's table names no " << camera;
  found[camera.size() - 3] = 'X';
}

void FlipAByteHalfWay(std::vector<std::uint8_t>& bytes) { bytes[bytes.size() / 2] ^= 0x01; }

void CutTheLastByte(std::vector<std::uint8_t>& bytes) { bytes.pop_back(); }

void AppendFourKilobytes(std::vector<std::uint8_t>& bytes) { bytes.insert(bytes.end(), 4096, 0); }

// e_type, in the ELF header's first 64 bytes: no longer an executable.
void DamageTheElfHeader(std::vector<std::uint8_t>& bytes) { bytes[16] ^= 0xFF; }

// Presses Convert once with the programs in `appDir`: accepted, the window
// goes busy; refused, it says "Error, please re-install software." and never
// goes busy, so no decoder, not even the self-check's, was started.
void ExpectConvertAcceptedOrRefused(const std::string& appDir, bool accepted) {
  TempDir out;
  test::WriteFileText(out.File("IMG_0001.CR2"), "raw bytes");
  RecordingHost host;
  host.rows = {out.File("IMG_0001.CR2")};
  host.folderText = out.Path();
  ConversionRun run(host, host, appDir + "/", host.stop);
  run.ConvertButtonClick(host.Inputs());
  if (accepted) {
    ASSERT_GE(host.calls.size(), 2u);
    EXPECT_EQ(host.calls[1], "busy");
  } else {
    EXPECT_EQ(host.calls, (std::vector<std::string>{"folder " + out.Path(),
                                                    "message Error Ok: Error, please re-install software."}));
  }
}

class ChangedDecoderTest : public ::testing::TestWithParam<ChangedDecoderCase> {};

TEST_P(ChangedDecoderTest, OnlyTheBundledFileItselfIsRun) {
  const ChangedDecoderCase& c = GetParam();
  TempDir appDir;
  std::vector<std::uint8_t> bytes = test::ReadFileBytes(std::string(ULVENAR_BIN_DIR) + "/dcraw");
  c.change(bytes);
  if (HasFatalFailure()) return;
  test::WriteFileBytes(appDir.File("dcraw"), bytes);
  ASSERT_EQ(chmod(appDir.File("dcraw").c_str(), 0755), 0);
  test::PlaceWriterBeside(appDir.Path());
  ASSERT_TRUE(DecoderSignatureMatches(appDir.File("dcraw"), BundledDecoderSignature()))
      << "the change reached the four bytes: this case would not try the digest";
  ExpectConvertAcceptedOrRefused(appDir.Path(), c.accepted);
}

INSTANTIATE_TEST_SUITE_P(Changes, ChangedDecoderTest,
                         ::testing::Values(ChangedDecoderCase{"unchanged", LeaveAsIs, true},
                                           ChangedDecoderCase{"a_camera_renamed_in_its_table", RenameACamera, false},
                                           ChangedDecoderCase{"a_byte_flipped_half_way", FlipAByteHalfWay, false},
                                           ChangedDecoderCase{"the_last_byte_cut_off", CutTheLastByte, false},
                                           ChangedDecoderCase{"four_kilobytes_appended", AppendFourKilobytes, false},
                                           ChangedDecoderCase{"its_elf_header_damaged", DamageTheElfHeader, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The writer program reads what a decoder wrote, so it is held to the digest
// its build recorded too: a changed or missing one refuses the run the same
// way, before any decoder is started.
struct ChangedWriterCase {
  const char* name;
  void (*change)(std::vector<std::uint8_t>& bytes);  // nullptr: no writer beside the decoder
  bool accepted;
};

void PrintTo(const ChangedWriterCase& c, std::ostream* os) { *os << c.name; }

class ChangedWriterTest : public ::testing::TestWithParam<ChangedWriterCase> {};

TEST_P(ChangedWriterTest, OnlyTheBundledWriterIsRun) {
  const ChangedWriterCase& c = GetParam();
  TempDir appDir;
  test::WriteFileBytes(appDir.File("dcraw"), test::ReadFileBytes(std::string(ULVENAR_BIN_DIR) + "/dcraw"));
  ASSERT_EQ(chmod(appDir.File("dcraw").c_str(), 0755), 0);
  if (c.change != nullptr) {
    std::vector<std::uint8_t> bytes = test::ReadFileBytes(std::string(ULVENAR_BIN_DIR) + "/ulvenar-writer");
    c.change(bytes);
    test::WriteFileBytes(appDir.File("ulvenar-writer"), bytes);
    ASSERT_EQ(chmod(appDir.File("ulvenar-writer").c_str(), 0755), 0);
  }
  ExpectConvertAcceptedOrRefused(appDir.Path(), c.accepted);
}

INSTANTIATE_TEST_SUITE_P(Changes, ChangedWriterTest,
                         ::testing::Values(ChangedWriterCase{"unchanged", LeaveAsIs, true},
                                           ChangedWriterCase{"a_byte_flipped_half_way", FlipAByteHalfWay, false},
                                           ChangedWriterCase{"four_kilobytes_appended", AppendFourKilobytes, false},
                                           ChangedWriterCase{"missing", nullptr, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ulvenar
