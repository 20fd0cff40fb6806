// Whole runs whose decoder hands back a real decoder TIFF cut short, as when
// the decoder is killed part-way or the disk fills while it writes. Each row
// must be reported as not converted, no output written, an earlier output of
// the same name kept byte for byte, and no partial or temporary file left
// anywhere. The cut is judged before any writer runs; should that judgement
// miss a cut, the encoders still stop at their loader and the TIFF copy at its
// own check, so one encoded format and the copy stand for all.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "ConversionRun.h"
#include "OutputFormats.h"
#include "RawFixture.h"
#include "RecordingHost.h"
#include "ReferenceTools.h"
#include "RunLeftovers.h"
#include "RunMessages.h"
#include "StandInDecoder.h"
#include "TestFiles.h"
#include "TiffFixtures.h"

namespace ulvenar {
namespace {

using test::DecoderFailure;
using test::OutputFailure;
using test::OverwriteQuestion;
using test::RecordingHost;
using test::Summary;
using test::TempDir;
using Bytes = std::vector<std::uint8_t>;

std::uint32_t Get32(const Bytes& b, std::size_t at) {
  return b.at(at) | b.at(at + 1) << 8 | b.at(at + 2) << 16 | static_cast<std::uint32_t>(b.at(at + 3)) << 24;
}

// What the bundled decoder writes for a small raw file, and where its parts
// lie: the directory ends at `directoryEnd`, the pixels start at `pixelsAt`
// and run to the end of the file.
struct DecoderTiff {
  Bytes bytes;
  std::size_t directoryEnd = 0;
  std::size_t pixelsAt = 0;
};

// Large enough that libtiff presents its one strip as several: a cut after
// the first of those leaves rows that can be read and rows that cannot.
constexpr int kWidth = 96;
constexpr int kHeight = 72;

const DecoderTiff& RealDecoderTiff() {
  static const DecoderTiff tiff = [] {
    TempDir scratch;
    test::WriteRawFixture(scratch.File("scene.cr2"), test::PhotoLikeScene(kWidth, kHeight, 17));
    DecoderTiff made;
    made.bytes = test::DecodeAlone(scratch.File("scene.cr2"));
    if (made.bytes.size() < 8 || made.bytes[0] != 'I' || made.bytes[1] != 'I')
      throw std::runtime_error("the decoder wrote no little-endian TIFF");
    const std::uint32_t directory = Get32(made.bytes, 4);
    const std::uint16_t entries =
        static_cast<std::uint16_t>(made.bytes.at(directory) | made.bytes.at(directory + 1) << 8);
    made.directoryEnd = directory + 2 + 12 * std::size_t{entries} + 4;
    made.pixelsAt = made.bytes.size() - kWidth * kHeight * 3;
    return made;
  }();
  return tiff;
}

struct FormatCase {
  const char* name;  // the format's short name
};

struct CutCase {
  const char* name;
  std::size_t (*keep)(const DecoderTiff& tiff);
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }
void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

const FormatCase kFormats[] = {{"jpeg"}, {"gif"}, {"bmp32"}, {"png"}, {"tiff"}, {"bmp24"}, {"bmp8"}, {"bmp4"}};
const FormatCase kEncodedAndCopied[] = {{"jpeg"}, {"tiff"}};

const CutCase kCuts[] = {
    // The directory is whole; the values it points to and every pixel are not.
    {"in_the_header_after_the_directory", [](const DecoderTiff& t) { return (t.directoryEnd + t.pixelsAt) / 2; }},
    {"inside_the_first_row", [](const DecoderTiff& t) { return t.pixelsAt + 5; }},
    {"middle_of_the_pixels", [](const DecoderTiff& t) { return (t.pixelsAt + t.bytes.size()) / 2; }},
    {"one_byte_short", [](const DecoderTiff& t) { return t.bytes.size() - 1; }},
};

// What a run left behind once it was over (the private folder is looked at
// before the run object, which removes it, is gone).
struct RunOutcome {
  std::vector<std::string> leftInPrivateFolder;
  std::vector<test::ChildProcess> children;
};

// Two rows, "a" and "b", decoded by a stand-in that hands back `tiff`; "a"
// has an output of an earlier run in the output folder.
class CutTiffRunFixture : public ::testing::Test {
 protected:
  void Prepare(const char* format, const Bytes& tiff) {
    std::filesystem::create_directories(work.File("raw"));
    std::filesystem::create_directories(OutFolder());
    host.folderText = OutFolder();
    host.formatIndex = FormatIndexOf(*FormatNamed(format));
    for (const char* name : {"a", "b"}) {
      host.rows.push_back(work.File("raw/") + name + ".cr2");
      test::WriteFileText(host.rows.back(), std::string("raw ") + name);
    }
    extension = FormatNamed(format)->extension;
    test::WriteFileText(Out("a"), test::kEarlierOutput);
    host.answers.push_back(MessageAnswer::Yes);
    test::WriteFileBytes(work.File("decoded.tiff"), tiff);
  }

  RunOutcome Run() {
    const DecoderSignature signature =
        test::WriteStandInDecoder(appDir.Path(), test::CopyingDecoder(work.File("decoded.tiff"), 0));
    ConversionRun run(host, host, appDir.Path() + "/", host.stop, test::StandInRunOptions(signature));
    run.ConvertButtonClick(host.Inputs());
    return {test::NamesInFolder(run.PrivateFolder()), test::ChildProcessesOf(getpid())};
  }

  std::string OutFolder() const { return work.File("out"); }
  std::string Out(const std::string& stem) const { return OutFolder() + "/" + stem + extension; }

  void ExpectNothingLeft(const RunOutcome& outcome) {
    EXPECT_TRUE(host.enabled) << "the window stays busy";
    EXPECT_EQ(outcome.leftInPrivateFolder, std::vector<std::string>{});
    EXPECT_EQ(outcome.children, std::vector<test::ChildProcess>{});
    EXPECT_EQ(test::PartialOutputsBelow(work.Path()), std::vector<std::string>{});
  }

  TempDir work;
  TempDir appDir;
  RecordingHost host;
  std::string extension;
};

class CutTiffRunTest : public CutTiffRunFixture,
                       public ::testing::WithParamInterface<std::tuple<FormatCase, CutCase>> {};

TEST_P(CutTiffRunTest, EveryRowFailsAndNoOutputIsWritten) {
  const auto& [format, cut] = GetParam();
  const DecoderTiff& whole = RealDecoderTiff();
  ASSERT_LT(whole.directoryEnd, whole.pixelsAt);
  const std::size_t keep = cut.keep(whole);
  ASSERT_LT(keep, whole.bytes.size());
  Prepare(format.name, Bytes(whole.bytes.begin(), whole.bytes.begin() + keep));

  const RunOutcome outcome = Run();

  EXPECT_EQ(host.messages, (std::vector<std::string>{OverwriteQuestion(Out("a")), OutputFailure(host.rows[0]),
                                                     OutputFailure(host.rows[1])}));
  EXPECT_EQ(test::ReadFileBytes(Out("a")), test::TextBytes(test::kEarlierOutput));
  EXPECT_EQ(test::ListFolder(OutFolder()), std::vector<std::string>{"a" + extension});
  EXPECT_TRUE(host.opened.empty());
  ExpectNothingLeft(outcome);
}

INSTANTIATE_TEST_SUITE_P(FormatsAndCuts, CutTiffRunTest,
                         ::testing::Combine(::testing::ValuesIn(kEncodedAndCopied), ::testing::ValuesIn(kCuts)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// The same runs with the uncut TIFF convert both rows: the failures above
// are the cut's doing, not the stand-in's.
class WholeTiffRunTest : public CutTiffRunFixture, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(WholeTiffRunTest, BothRowsAreConverted) {
  const Bytes& whole = RealDecoderTiff().bytes;
  Prepare(GetParam().name, whole);

  const RunOutcome outcome = Run();

  EXPECT_EQ(host.messages, (std::vector<std::string>{OverwriteQuestion(Out("a")), Summary(2)}));
  EXPECT_EQ(test::ListFolder(OutFolder()), (std::vector<std::string>{"a" + extension, "b" + extension}));
  EXPECT_NE(test::ReadFileBytes(Out("a")), test::TextBytes(test::kEarlierOutput));
  EXPECT_EQ(test::ReadFileBytes(Out("a")), test::ReadFileBytes(Out("b")));
  if (std::string(GetParam().name) == "tiff") {
    EXPECT_EQ(test::ReadFileBytes(Out("a")), whole);
  }
  ExpectNothingLeft(outcome);
}

INSTANTIATE_TEST_SUITE_P(Formats, WholeTiffRunTest, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ulvenar
