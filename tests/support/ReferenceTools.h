// Reference programs that stand apart from the code under test: the decoder
// run on its own, libjpeg's cjpeg and djpeg, and ImageMagick's reader. Tests
// hold the program's outputs to what these make of the same input, so a
// fault of ours cannot cancel out in the comparison.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ulvenar::test {

struct ToolRun {
  int exitStatus = -1;               // -1: not started, or ended by a signal
  std::vector<std::uint8_t> output;  // everything the program wrote to standard output
};

// Runs `arguments` (arguments[0] is looked up in PATH unless it holds a "/")
// with standard input from `input` (a file path, or /dev/null when empty) and
// standard error discarded, and waits for it.
ToolRun RunTool(const std::vector<std::string>& arguments, const std::string& input = {});

// A picture as 8-bit red, green, blue samples, top row first.
struct RgbPixels {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;

  bool operator==(const RgbPixels&) const = default;
};

// What ImageMagick reads from an image file, as 8-bit RGB (alpha dropped);
// empty (0 x 0) when it cannot read it.
RgbPixels ReadWithImageMagick(const std::string& path);

// Writes `pixels` as a binary PPM, the input cjpeg takes.
void WritePpm(const std::string& path, const RgbPixels& pixels);

// cjpeg's file of `pixels` at the settings the program's JPEG writer
// promises: baseline, the floating-point DCT, the standard tables, at
// `quality` (the run writes 100). Empty when cjpeg fails.
std::vector<std::uint8_t> CjpegFile(const RgbPixels& pixels, int quality = 100);

// What a BMP's header declares as its bits per pixel; 0 for no BMP.
int BmpBitsPerPixel(const std::vector<std::uint8_t>& bmp);

// Rows of a BMP with a colour table (8 or 4 bits, bottom-up, of the size of
// `reference`) whose index is not the table entry nearest to the reference
// pixel: the smallest squared difference of red, green and blue, the lowest
// index among equals. Searched by brute force, apart from the program's own
// fast search.
std::vector<int> RowsNotNearest(const std::vector<std::uint8_t>& bmp, const RgbPixels& reference);

// Runs `<bundled decoder> -T` on a copy of `rawPath` in a folder of its own,
// without the program's sandbox or process code, and returns its TIFF; empty
// when it writes none.
std::vector<std::uint8_t> DecodeAlone(const std::string& rawPath);

// Mean absolute difference per sample of two pictures of one size (255 when
// the sizes differ), and the Pearson correlation of their block averages over
// a grid: near 1 for the same picture the same way up, low for a flipped or
// mirrored picture or swapped channels.
double MeanDifference(const RgbPixels& a, const RgbPixels& b);
double BlockCorrelation(const RgbPixels& a, const RgbPixels& b, int columns, int rows);

}  // namespace ulvenar::test
