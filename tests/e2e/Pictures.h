// The pictures a test compares: what the bundled decoder itself makes of a
// raw file, and what an output file holds, both as 8-bit RGB images read by
// decoders that are not ours: Qt's image readers, and for TIFF (which Qt reads
// only with an extra plug-in) libtiff's own RGBA reader, never the program's
// TIFF loader, which makes every output's picture.
#pragma once

#include <QImage>
#include <string>

#include "TiffFixtures.h"

namespace ulvenar::e2e {

// Runs the bundled decoder ("dcraw -T") on a copy of `raw` inside `workFolder`
// and returns its picture; a null image (and a test failure) when it fails.
QImage DecodeWithBundledDecoder(const std::string& raw, const std::string& workFolder);

// The picture in an output file; ".tiff" files go through libtiff. A null
// image when nothing readable is there.
QImage ReadOutput(const std::string& path);

// What the file holds, judged by its first bytes: "jpeg", "gif", "png",
// "bmp" or "tiff" (classic, either byte order); empty for anything else.
std::string ContentFormat(const std::string& path);

// The bits per pixel a BMP file's header declares; 0 when it is no BMP.
int BmpBitsPerPixel(const std::string& path);

// The scene a raw fixture was made from, as an image.
QImage ToImage(const test::RgbImage& scene);

// Mean and largest difference of the red, green and blue samples of two
// pictures of the same size.
double MeanDifference(const QImage& a, const QImage& b);
int LargestDifference(const QImage& a, const QImage& b);

// Pearson correlation, over all three channels, of the two pictures' block
// averages on a grid of columns x rows: near 1 when they show the same
// picture the same way up, whatever the exposure; low for a flipped or
// mirrored picture or swapped channels.
double BlockCorrelation(const QImage& a, const QImage& b, int columns, int rows);

}  // namespace ulvenar::e2e
