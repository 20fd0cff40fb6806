// Runs that decode rows ahead of their turn must look exactly like runs that
// decode one row after another: the same calls on the window in the same
// order (selections, progress texts, every message, the summary, the opened
// file), the same files byte for byte, nothing left behind. Stand-in decoders
// of varied speed fail at the first, a middle and the last row, and a row
// ahead fails before the row whose turn it is has finished. The files of the
// run of one row after another are held to what programs apart from ours
// make of the decoded pictures, so that a fault every run shares shows too.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "ConversionRun.h"
#include "FormatNames.h"
#include "RecordingHost.h"
#include "ReferenceTools.h"
#include "RunLeftovers.h"
#include "StandInDecoder.h"
#include "TestFiles.h"
#include "TiffFixtures.h"

namespace ulvenar {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

// A row: its raw file's name and what the stand-in does with it. A name
// may lead with a folder; "OUT/" puts the raw file into the output folder.
struct Row {
  std::string name;
  std::string delay;  // seconds the decoder takes
  std::string does;   // "red", "green" or "noise": that picture; "fail": exit 1; "garbage": a TIFF no writer reads
};

struct LookaheadCase {
  const char* name;
  std::vector<Row> rows;
  const char* format;  // its short name
  // What the user gets: each output's name and the picture it shows.
  std::map<std::string, std::string> outputs;
};

void PrintTo(const LookaheadCase& c, std::ostream* os) { *os << c.name; }

// Everything a run left that a user could see.
struct Seen {
  std::vector<std::string> calls;
  std::vector<std::string> opened;
  std::map<std::string, std::vector<std::uint8_t>> outputs;
  std::vector<std::string> leftInPrivateFolder;
  std::size_t children = 0;
};

class LookaheadRunTest : public ::testing::TestWithParam<LookaheadCase> {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(work.File("raw"));
    pictures = {{"red", test::RgbImage::RedOnBlue(7, 5)},
                {"green", test::RgbImage::Filled(3, 3, 0, 200, 0)},
                {"noise", test::RgbImage::Noise(13, 11, 4)}};
    for (const auto& [name, picture] : pictures) test::WriteRgbTiff(work.File(name + ".tiff"), picture);
    test::WriteFileText(work.File("garbage.tiff"), "not a picture");
    // The raw file says what to do: "<delay> <picture or fail>".
    signature = test::WriteStandInDecoder(appDir.Path(),
                                          "tiff=\"${2%.*}.tiff\"\n"
                                          "read delay does < \"$2\" || exit 1\n"
                                          "sleep \"$delay\"\n"
                                          "[ \"$does\" = fail ] && exit 1\n"
                                          "cat '" +
                                              work.Path() + "'/\"$does\".tiff > \"$tiff\"\n");
  }

  Seen Convert(int slots) {
    const std::string out = work.File("out" + std::to_string(slots));
    std::filesystem::create_directories(out);
    test::RecordingHost host;
    host.folderText = out;
    host.formatIndex = test::FormatIndexNamed(GetParam().format);
    for (const Row& row : GetParam().rows) {
      const bool inOutput = row.name.rfind("OUT/", 0) == 0;
      const std::string path = inOutput ? out + "/" + row.name.substr(4) : work.File("raw/" + row.name);
      std::filesystem::create_directories(std::filesystem::path(path).parent_path());
      test::WriteFileText(path, row.delay + " " + row.does + "\n");
      host.rows.push_back(path);
      if (inOutput) host.answers.push_back(MessageAnswer::Yes);  // "Some output files already exist ..."
    }
    Seen seen;
    {
      ConversionRun run(host, host, appDir.Path() + "/", host.stop, test::StandInRunOptions(signature, 60s, slots));
      run.ConvertButtonClick(host.Inputs());
      seen.leftInPrivateFolder = test::NamesInFolder(run.PrivateFolder());
    }
    seen.children = test::ChildProcessesOf(getpid()).size();
    // The output folder differs by run; the rest of every call must not.
    for (std::string call : host.calls) {
      for (std::size_t at; (at = call.find(out)) != std::string::npos;) call.replace(at, out.size(), "OUT");
      seen.calls.push_back(call);
    }
    for (const auto& path : host.opened) seen.opened.push_back(path.substr(out.size()));
    for (const auto& name : test::ListFolder(out)) seen.outputs[name] = test::ReadFileBytes(out + "/" + name);
    return seen;
  }

  // Holds `bytes`, an output of the case's format, to what the reference
  // programs make of `picture`: the decoder's TIFF byte for byte, cjpeg's
  // file byte for byte, for an 8- or 4-bit BMP each pixel its table's entry
  // nearest to the picture's, else the picture itself through ImageMagick.
  // A GIF of these small pictures keeps every colour exactly: each has a
  // palette entry of its own, so dithering has no error to spread.
  void ExpectReferenceOf(const std::string& picture, const std::vector<std::uint8_t>& bytes) const {
    const std::string format = GetParam().format;
    const test::RgbImage& image = pictures.at(picture);
    const test::RgbPixels pixels{image.width, image.height, image.rgb};
    if (format == "tiff") {
      EXPECT_TRUE(bytes == test::ReadFileBytes(work.File(picture + ".tiff"))) << "not the decoder's TIFF";
      return;
    }
    if (format == "jpeg") {
      EXPECT_TRUE(bytes == test::CjpegFile(pixels)) << "not cjpeg's file";
      return;
    }
    TempDir scratch;
    const std::string file = scratch.File("output");
    test::WriteFileBytes(file, bytes);
    const test::RgbPixels read = test::ReadWithImageMagick(file);
    ASSERT_EQ(read.width, image.width);
    ASSERT_EQ(read.height, image.height);
    const std::map<std::string, int> bmpBits = {{"bmp32", 32}, {"bmp24", 24}, {"bmp8", 8}, {"bmp4", 4}};
    if (bmpBits.contains(format)) {
      EXPECT_EQ(test::BmpBitsPerPixel(bytes), bmpBits.at(format));
    }
    if (format == "bmp8" || format == "bmp4") {
      EXPECT_EQ(test::RowsNotNearest(bytes, pixels), std::vector<int>{});
    } else {
      EXPECT_TRUE(read == pixels) << "not the decoded picture";
    }
  }

  TempDir work;
  TempDir appDir;
  DecoderSignature signature{};
  std::map<std::string, test::RgbImage> pictures;
};

TEST_P(LookaheadRunTest, LooksLikeOneRowAfterAnother) {
  const Seen oneByOne = Convert(1);
  EXPECT_EQ(oneByOne.leftInPrivateFolder, std::vector<std::string>{});
  EXPECT_EQ(oneByOne.children, 0u);
  std::vector<std::string> names, expectedNames;
  for (const auto& [name, bytes] : oneByOne.outputs) names.push_back(name);
  for (const auto& [name, picture] : GetParam().outputs) expectedNames.push_back(name);
  EXPECT_EQ(names, expectedNames);
  for (const auto& [name, picture] : GetParam().outputs) {
    SCOPED_TRACE(name + " of " + picture);
    if (oneByOne.outputs.contains(name)) ExpectReferenceOf(picture, oneByOne.outputs.at(name));
  }
  for (const int slots : {2, 4}) {
    SCOPED_TRACE(std::to_string(slots) + " slots");
    const Seen ahead = Convert(slots);
    EXPECT_EQ(ahead.calls, oneByOne.calls);
    EXPECT_EQ(ahead.opened, oneByOne.opened);
    EXPECT_EQ(ahead.outputs, oneByOne.outputs);
    EXPECT_EQ(ahead.leftInPrivateFolder, std::vector<std::string>{});
    EXPECT_EQ(ahead.children, 0u) << "a decoder started ahead outlived the run";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, LookaheadRunTest,
    ::testing::Values(
        LookaheadCase{"all_rows_convert",
                      {{"a.cr2", "0.3", "red"},
                       {"b.cr2", "0", "green"},
                       {"c.cr2", "0.1", "noise"},
                       {"d.cr2", "0", "red"},
                       {"e.cr2", "0.2", "green"}},
                      "jpeg",
                      {{"a.jpg", "red"}, {"b.jpg", "green"}, {"c.jpg", "noise"}, {"d.jpg", "red"}, {"e.jpg", "green"}}},
        LookaheadCase{"bmp32",
                      {{"a.cr2", "0.1", "noise"}, {"b.cr2", "0", "red"}},
                      "bmp32",
                      {{"a.bmp", "noise"}, {"b.bmp", "red"}}},
        LookaheadCase{"bmp24",
                      {{"a.cr2", "0.1", "noise"}, {"b.cr2", "0", "red"}},
                      "bmp24",
                      {{"a.bmp", "noise"}, {"b.bmp", "red"}}},
        LookaheadCase{
            "bmp8", {{"a.cr2", "0.1", "noise"}, {"b.cr2", "0", "red"}}, "bmp8", {{"a.bmp", "noise"}, {"b.bmp", "red"}}},
        LookaheadCase{
            "bmp4", {{"a.cr2", "0.1", "noise"}, {"b.cr2", "0", "red"}}, "bmp4", {{"a.bmp", "noise"}, {"b.bmp", "red"}}},
        LookaheadCase{"gif",
                      {{"a.cr2", "0.2", "noise"}, {"b.cr2", "0", "red"}, {"c.cr2", "0", "green"}},
                      "gif",
                      {{"a.gif", "noise"}, {"b.gif", "red"}, {"c.gif", "green"}}},
        LookaheadCase{"png",
                      {{"a.cr2", "0.2", "noise"}, {"b.cr2", "0", "red"}, {"c.cr2", "0", "green"}},
                      "png",
                      {{"a.png", "noise"}, {"b.png", "red"}, {"c.png", "green"}}},
        LookaheadCase{"tiff_copies",
                      {{"a.cr2", "0.2", "noise"}, {"b.cr2", "0", "red"}},
                      "tiff",
                      {{"a.tiff", "noise"}, {"b.tiff", "red"}}},
        // A decoder's failure stops the run there.
        LookaheadCase{
            "first_row_fails", {{"a.cr2", "0.2", "fail"}, {"b.cr2", "0", "red"}, {"c.cr2", "0", "green"}}, "jpeg", {}},
        LookaheadCase{"middle_row_fails",
                      {{"a.cr2", "0.2", "red"}, {"b.cr2", "0", "fail"}, {"c.cr2", "0", "green"}},
                      "jpeg",
                      {{"a.jpg", "red"}}},
        LookaheadCase{"last_row_fails",
                      {{"a.cr2", "0", "red"}, {"b.cr2", "0.1", "green"}, {"c.cr2", "0", "fail"}},
                      "jpeg",
                      {{"a.jpg", "red"}, {"b.jpg", "green"}}},
        LookaheadCase{"a_row_ahead_fails_before_the_current_one_ends",
                      {{"a.cr2", "0.6", "red"}, {"b.cr2", "0", "fail"}, {"c.cr2", "0", "green"}},
                      "jpeg",
                      {{"a.jpg", "red"}}},
        LookaheadCase{"a_writer_fails_and_the_run_goes_on",
                      {{"a.cr2", "0", "red"}, {"b.cr2", "0", "garbage"}, {"c.cr2", "0.1", "green"}},
                      "jpeg",
                      {{"a.jpg", "red"}, {"c.jpg", "green"}}},
        // The second row's output name is the first's: the first photo stays.
        LookaheadCase{"two_rows_of_one_output_name",
                      {{"one/a.cr2", "0.3", "red"}, {"two/a.cr2", "0", "green"}, {"c.cr2", "0", "noise"}},
                      "bmp32",
                      {{"a.bmp", "red"}, {"c.bmp", "noise"}}},
        LookaheadCase{"one_output_name_after_a_failed_row",
                      {{"one/a.cr2", "0.3", "garbage"}, {"two/a.cr2", "0", "green"}},
                      "bmp24",
                      {{"a.bmp", "green"}}},
        // The second row's raw file is the first row's output: it must be read
        // after the first row wrote it (then it decodes no more), not before.
        LookaheadCase{"a_source_that_an_earlier_row_writes",
                      {{"z.cr2", "0.3", "red"}, {"OUT/z.jpg", "0", "green"}, {"c.cr2", "0", "noise"}},
                      "jpeg",
                      {{"z.jpg", "red"}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ulvenar

namespace ulvenar {
namespace {

// A slot freed at a row's turn takes the next row at once, even while the
// slot before it is still busy: the cores never wait for the slots' order.
// Row c's decoder does not end before row d's has started (it gives up after
// a minute): a run that kept d waiting for c's slot shows d starting after c
// ended.
TEST(LookaheadSlotsTest, AFreedSlotTakesTheNextRowWhileAnotherIsBusy) {
  TempDir work, appDir;
  const std::string log = work.File("log");
  test::WriteRgbTiff(work.File("red.tiff"), test::RgbImage::RedOnBlue(7, 5));
  // The raw file holds its row's name.
  const DecoderSignature signature = test::WriteStandInDecoder(
      appDir.Path(), "tiff=\"${2%.*}.tiff\"\nread name < \"$2\"\necho \"start $name\" >> '" + log +
                         "'\nif [ \"$name\" = c ]; then\n  i=0\n  while ! grep -q 'start d' '" + log +
                         "' && [ $i -lt 3000 ]; do sleep 0.02; i=$((i + 1)); done\nfi\necho \"end $name\" >> '" + log +
                         "'\ncat '" + work.File("red.tiff") + "' > \"$tiff\"\n");
  test::RecordingHost host;
  for (const char* name : {"a", "b", "c", "d"}) {
    host.rows.push_back(work.File(std::string(name) + ".cr2"));
    test::WriteFileText(host.rows.back(), std::string(name) + "\n");
  }
  host.folderText = work.Path();
  ConversionRun run(host, host, appDir.Path() + "/", host.stop, test::StandInRunOptions(signature, 120s, 2));
  run.ConvertButtonClick(host.Inputs());

  ASSERT_EQ(host.messages, std::vector<std::string>{"Information Ok: Successfully convert 4 file(s)."});
  const auto bytes = test::ReadFileBytes(log);
  const std::string text(bytes.begin(), bytes.end());
  ASSERT_NE(text.find("start d"), std::string::npos);
  ASSERT_NE(text.find("end c"), std::string::npos);
  EXPECT_LT(text.find("start d"), text.find("end c")) << "d waited for c's slot:\n" << text;
}

// A window that, once row b is decoded and written while row a's decoder is
// still held, notes the files in the run's private folder and lets a go.
// b's output then waits for its turn, behind a.
class HoldingHost : public test::RecordingHost {
 public:
  const ConversionRun* run = nullptr;
  std::string work;  // where the decoders record themselves and a waits to be let go
  bool released = false;
  std::vector<std::string> filesWhileHeld;  // the raw copies and TIFFs, placeholders left out
  bool bInPlaceWhileHeld = false;

  void WaitHandlingEvents(const std::vector<int>& descriptors, std::chrono::milliseconds pause) override {
    RecordingHost::WaitHandlingEvents(descriptors, pause);
    if (released || !BIsWritten()) return;
    for (const std::string& name : test::NamesInFolder(run->PrivateFolder())) {
      const std::string path = run->PrivateFolder() + "/" + name;
      if (!std::filesystem::is_directory(path) && !name.ends_with(".tmp")) filesWhileHeld.push_back(path);
    }
    bInPlaceWhileHeld = test::PathExists(work + "/out/b.jpg");
    test::WriteFileText(work + "/release", "");
    released = true;
  }

 private:
  // b's decoder has recorded itself and every child of ours is a's decoder:
  // b's decoder and its writer have both ended and been reaped.
  bool BIsWritten() const {
    if (!test::PathExists(work + "/b") || !test::PathExists(work + "/a")) return false;
    const pid_t held = test::ReadRecordedIds(work + "/a").at(0);
    for (const test::ChildProcess& child : test::ChildProcessesOf(getpid()))
      if (child.pid != held) return false;
    return true;
  }
};

// A row written ahead frees its raw copy and TIFF at once, not at its turn:
// rows held back behind a slow one must not fill the temporary folder with
// files that have served.
TEST(LookaheadSlotsTest, ARowWrittenAheadLeavesNoRawCopyOrTiffWhileItWaitsForItsTurn) {
  TempDir work, appDir;
  test::WriteRgbTiff(work.File("red.tiff"), test::RgbImage::RedOnBlue(7, 5));
  std::filesystem::create_directories(work.File("out"));
  // The raw file holds its row's name; each decoder records "<its pid> <its
  // raw copy>" whole, and a's then waits for the test to let it go (giving up
  // after a minute).
  const DecoderSignature signature = test::WriteStandInDecoder(
      appDir.Path(), "tiff=\"${2%.*}.tiff\"\nread name < \"$2\"\necho \"$$ $2\" > '" + work.Path() +
                         "'/$name.part && mv '" + work.Path() + "'/$name.part '" + work.Path() +
                         "'/$name\nif [ \"$name\" = a ]; then\n  i=0\n  while [ ! -e '" + work.File("release") +
                         "' ] && [ $i -lt 3000 ]; do sleep 0.02; i=$((i + 1)); done\nfi\ncat '" +
                         work.File("red.tiff") + "' > \"$tiff\"\n");
  HoldingHost host;
  host.work = work.Path();
  for (const char* name : {"a", "b"}) {
    host.rows.push_back(work.File(std::string(name) + ".cr2"));
    test::WriteFileText(host.rows.back(), std::string(name) + "\n");
  }
  host.folderText = work.File("out");
  std::vector<std::string> leftInPrivateFolder;
  {
    ConversionRun run(host, host, appDir.Path() + "/", host.stop, test::StandInRunOptions(signature, 120s, 2));
    host.run = &run;
    run.ConvertButtonClick(host.Inputs());
    leftInPrivateFolder = test::NamesInFolder(run.PrivateFolder());
  }

  ASSERT_TRUE(host.released) << "b was never written while a was held";
  EXPECT_FALSE(host.bInPlaceWhileHeld) << "b's output was put in place before a's turn was over";
  const auto recorded = [&work](const char* name) {
    std::ifstream record(work.File(name));
    pid_t pid = 0;
    std::string copy;
    record >> pid >> copy;
    return copy;
  };
  // a's raw copy alone: a is still decoding; b's copy and TIFF have served.
  EXPECT_EQ(host.filesWhileHeld, std::vector<std::string>{recorded("a")}) << "b's raw copy was " << recorded("b");
  EXPECT_EQ(host.messages, std::vector<std::string>{"Information Ok: Successfully convert 2 file(s)."});
  EXPECT_EQ(test::ListFolder(work.File("out")), (std::vector<std::string>{"a.jpg", "b.jpg"}));
  EXPECT_EQ(leftInPrivateFolder, std::vector<std::string>{});
}

}  // namespace
}  // namespace ulvenar
