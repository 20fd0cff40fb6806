// Whole runs with the bundled decoder onto and from memory cards: FAT and
// exFAT file systems in image files, mounted through FUSE (CardMount.h). A
// card keeps no permission bits and FAT stores no ':' or '?' in a name;
// neither may cost more than the rows it touches. Every output is byte for
// byte what the same run writes on the ordinary disk, and no partial file
// stays on the card.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "CardMount.h"
#include "ConversionRun.h"
#include "RawFixture.h"
#include "RecordingHost.h"
#include "RunLeftovers.h"
#include "RunMessages.h"
#include "TestFiles.h"

namespace ulvenar {
namespace {

using test::CardFormat;
using test::OutputFailure;
using test::OverwriteQuestion;
using test::Summary;
using test::TempDir;

using Names = std::vector<std::string>;

struct CardCase {
  const char* name;
  CardFormat format;
};

void PrintTo(const CardCase& c, std::ostream* os) { *os << c.name; }

// What a run told the user: its message boxes in order and what it opened.
struct RunSaid {
  Names messages;
  Names opened;
};

// One press of Convert over `sources` into `folder`; the overwrite question,
// when expected, is answered Yes (any other question fails the test).
RunSaid Convert(const Names& sources, int formatIndex, const std::string& folder, bool overwriteAsked) {
  test::RecordingHost host;
  host.rows = sources;
  host.formatIndex = formatIndex;
  host.folderText = folder;
  if (overwriteAsked) host.answers.push_back(MessageAnswer::Yes);
  ConversionRun run(host, host, test::BundledDecoderFolder(), host.stop);
  run.ConvertButtonClick(host.Inputs());
  EXPECT_TRUE(host.answers.empty()) << "the overwrite question was not asked";
  return {host.messages, host.opened};
}

Names OutputNames(const Names& sources, const std::string& extension) {
  Names names;
  for (const auto& source : sources) names.push_back(std::filesystem::path(source).stem().string() + extension);
  std::sort(names.begin(), names.end());
  return names;
}

// Each of `names` in `folder` holds exactly the bytes of its namesake in `reference`.
void ExpectSameOutputs(const std::string& folder, const std::string& reference, const Names& names) {
  for (const auto& name : names) {
    const std::string output = folder + "/" + name;
    ASSERT_TRUE(test::PathExists(output)) << output;
    EXPECT_TRUE(test::ReadFileBytes(output) == test::ReadFileBytes(reference + "/" + name))
        << output << " differs from the output written on disk";
  }
}

class MemoryCardTest : public testing::TestWithParam<CardCase> {
 protected:
  void SetUp() override {
    if (const std::string why = test::WhyCardCannotBeMounted(GetParam().format); !why.empty()) GTEST_SKIP() << why;
    card = std::make_unique<test::CardMount>(GetParam().format);
  }

  // A folder `name` on the ordinary disk or on the card, made now.
  std::string DiskFolder(const std::string& name) const { return MadeFolder(disk.File(name)); }
  std::string CardFolder(const std::string& name) const { return MadeFolder(card->File(name)); }

  // Raw files of different scenes and sizes in `folder`, one for each name.
  static Names MakeRawFiles(const std::string& folder, const Names& names) {
    Names paths;
    for (std::size_t i = 0; i < names.size(); ++i) {
      paths.push_back(folder + "/" + names[i]);
      const auto seed = static_cast<std::uint32_t>(i + 1);
      test::WriteRawFixture(
          paths.back(), test::PhotoLikeScene(static_cast<int>(48 + seed % 5), static_cast<int>(32 + seed % 3), seed));
    }
    return paths;
  }

  TempDir disk;
  std::unique_ptr<test::CardMount> card;  // unmounted before `disk` goes

 private:
  static std::string MadeFolder(const std::string& path) {
    std::filesystem::create_directories(path);
    return path;
  }
};

TEST_P(MemoryCardTest, ConvertingTwiceIntoOneFolderConvertsEveryRowBothTimes) {
  const Names sources = MakeRawFiles(DiskFolder("raw"), {"IMG_0001.CR2", "IMG_0002.CR2", "IMG_0003.CR2"});
  struct Format {
    int index;
    const char* extension;
  };
  // Two encoders and the decoder's own TIFF, copied.
  for (const Format format : {Format{0, ".jpg"}, Format{3, ".png"}, Format{4, ".tiff"}}) {
    SCOPED_TRACE(format.extension);
    const Names names = OutputNames(sources, format.extension);
    const std::string reference = DiskFolder(std::string("reference") + format.extension);
    ASSERT_EQ(Convert(sources, format.index, reference, false).messages, Names{Summary(3)});
    const std::string folder = CardFolder(format.extension + 1);
    for (int pass = 1; pass <= 2; ++pass) {
      SCOPED_TRACE("conversion " + std::to_string(pass));
      Names expected = {Summary(3)};
      if (pass == 2) expected.insert(expected.begin(), OverwriteQuestion(folder + "/" + names.front()));
      EXPECT_EQ(Convert(sources, format.index, folder, pass == 2).messages, expected);
      EXPECT_EQ(test::ListFolder(folder), names);
      ExpectSameOutputs(folder, reference, names);
      EXPECT_EQ(test::PartialOutputsBelow(card->Path()), Names{});
    }
  }
}

TEST_P(MemoryCardTest, RawFilesOnTheCardConvertAsFromDisk) {
  const Names onDisk = MakeRawFiles(DiskFolder("raw"), {"IMG_0001.CR2", "IMG_0002.CR2"});
  const std::string cardRaw = CardFolder("DCIM");
  Names onCard;
  for (const auto& source : onDisk) {
    onCard.push_back(cardRaw + "/" + std::filesystem::path(source).filename().string());
    // Not std::filesystem::copy_file: it fails on FAT, which keeps no permission bits to copy.
    test::WriteFileBytes(onCard.back(), test::ReadFileBytes(source));
  }
  const Names names = OutputNames(onDisk, ".tiff");
  const std::string reference = DiskFolder("reference");
  ASSERT_EQ(Convert(onDisk, 4, reference, false).messages, Names{Summary(2)});

  const std::string folder = DiskFolder("out");
  EXPECT_EQ(Convert(onCard, 4, folder, false).messages, Names{Summary(2)});
  EXPECT_EQ(test::ListFolder(folder), names);
  ExpectSameOutputs(folder, reference, names);
}

// The raw files sit on the ordinary disk, which takes any name; the card
// refuses the outputs' names. Those rows fail as any failed output does, the
// rows around them are converted, and nothing of them is left on the card.
TEST_P(MemoryCardTest, NamesTheCardCannotHoldFailOnlyTheirOwnRows) {
  const Names sources = MakeRawFiles(DiskFolder("raw"), {"IMG_0001.CR2", "a:b.CR2", "what?.CR2", "IMG_0002.CR2"});
  const std::string reference = DiskFolder("reference");
  ASSERT_EQ(Convert(sources, 0, reference, false).messages, Names{Summary(4)});

  const std::string folder = CardFolder("out");
  const RunSaid said = Convert(sources, 0, folder, false);
  EXPECT_EQ(said.messages, (Names{OutputFailure(sources[1]), OutputFailure(sources[2]), Summary(2)}));
  EXPECT_EQ(said.opened, Names{folder + "/IMG_0002.jpg"});
  const Names kept = {"IMG_0001.jpg", "IMG_0002.jpg"};
  EXPECT_EQ(test::ListFolder(folder), kept);
  ExpectSameOutputs(folder, reference, kept);
  EXPECT_EQ(test::PartialOutputsBelow(card->Path()), Names{});
}

INSTANTIATE_TEST_SUITE_P(Cards, MemoryCardTest,
                         testing::Values(CardCase{"FatThroughFusefat", CardFormat::Fat},
                                         CardCase{"ExfatThroughExfatFuse", CardFormat::Exfat}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ulvenar
