/*
 * Makes raw camera test files and the pictures to put in them. One half draws a repeatable
 * synthetic scene from a seed: smooth light, a fine ripple, soft-edged discs and grain. The other
 * reduces an RGB scene to one linear 16-bit sample per pixel, as a sensor behind a colour filter
 * would record it, and stores it uncompressed with DNG tags through libtiff.
 */
#include "RawFixture.h"

#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

namespace ulvenar::test {
namespace {

// The XYZ (D65) to linear sRGB matrix. As the file's ColorMatrix1 it declares
// the sensor's colour space to be linear sRGB, which keeps the decoder's
// colour conversion close to the identity.
constexpr std::array<float, 9> kXyzToLinearSrgb{3.2404542f, -1.5371385f, -0.4985314f, -0.9692660f, 1.8760108f,
                                                0.0415560f, 0.0556434f,  -0.2040259f, 1.0572252f};

// Sensor values of the 256 sRGB levels, white at 65535.
std::array<std::uint16_t, 256> LinearisedLevels() {
  // Undoes the sRGB curve, which is linear near black and a power above. Level 10 is 0.0392, on
  // the linear part, and gives 0.003035 * 65535, rounded to 199; level 11 is already on the power
  // part.
  std::array<std::uint16_t, 256> levels{};
  for (int i = 0; i < 256; ++i) {
    const double v = i / 255.0;
    const double linear = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    levels[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(std::lround(linear * 65535.0));
  }
  return levels;
}

// RGGB: the colour index (0 red, 1 green, 2 blue) a sensor pixel keeps.
int FilterColour(int x, int y) { return (y & 1) + (x & 1); }

struct TiffCloser {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

// A generator whose sequence depends on the seed alone, so a scene can be made again exactly.
class SplitMix {
 public:
  explicit SplitMix(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Keeps the top 53 bits, as many as a double holds exactly, so the result cannot round up to 1.
  double Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }  // [0, 1)

 private:
  std::uint64_t state_;
};

}  // namespace

void WriteRawFixture(const std::string& path, const RgbImage& scene) {
  if (scene.width < 1 || scene.height < 1) throw std::runtime_error("empty scene for " + path);
  // The owner closes the file on every way out, including the throws below.
  std::unique_ptr<TIFF, TiffCloser> tiff(TIFFOpen(path.c_str(), "w"));
  if (!tiff) throw std::runtime_error("cannot create " + path);
  TIFF* t = tiff.get();

  const std::uint8_t dngVersion[4] = {1, 4, 0, 0};
  const std::uint16_t repeatDim[2] = {2, 2};
  // Must agree with FilterColour: red, green on even rows and green, blue on odd ones. If they
  // differ, the decoder takes samples for the wrong colour.
  const std::uint8_t cfaPattern[4] = {0, 1, 1, 2};
  const float neutral[3] = {1.0f, 1.0f, 1.0f};
  const std::uint32_t rowsPerStrip = 64;
  // The chain stops at the first tag that is refused.
  bool ok = TIFFSetField(t, TIFFTAG_SUBFILETYPE, 0) == 1 &&
            TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(scene.width)) == 1 &&
            TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(scene.height)) == 1 &&
            TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16) == 1 && TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1) == 1 &&
            TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE) == 1 &&
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_CFA) == 1 &&
            TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1 &&
            TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) == 1 &&
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip) == 1 && TIFFSetField(t, TIFFTAG_MAKE, "Ulvenar") == 1 &&
            TIFFSetField(t, TIFFTAG_MODEL, "Test Fixture") == 1 &&
            TIFFSetField(t, TIFFTAG_DNGVERSION, dngVersion) == 1 &&
            TIFFSetField(t, TIFFTAG_UNIQUECAMERAMODEL, "Ulvenar Test Fixture") == 1 &&
            TIFFSetField(t, TIFFTAG_CFAREPEATPATTERNDIM, repeatDim) == 1 &&
            TIFFSetField(t, TIFFTAG_CFAPATTERN, 4, cfaPattern) == 1 &&
            TIFFSetField(t, TIFFTAG_COLORMATRIX1, 9, kXyzToLinearSrgb.data()) == 1 &&
            TIFFSetField(t, TIFFTAG_ASSHOTNEUTRAL, 3, neutral) == 1;
  if (!ok) throw std::runtime_error("libtiff refused a tag for " + path);

  const auto levels = LinearisedLevels();
  std::vector<std::uint16_t> row(static_cast<std::size_t>(scene.width));
  for (int y = 0; y < scene.height && ok; ++y) {
    // Each pixel keeps just the channel its filter passes; the other two are dropped, for the
    // decoder to interpolate.
    for (int x = 0; x < scene.width; ++x) row[static_cast<std::size_t>(x)] = levels[scene.At(x, y)[FilterColour(x, y)]];
    ok = TIFFWriteScanline(t, row.data(), static_cast<std::uint32_t>(y), 0) == 1;
  }
  // Flushed here because TIFFClose returns nothing, so a failure while closing would go unnoticed.
  ok = ok && TIFFFlush(t) == 1;
  if (!ok) throw std::runtime_error("cannot write " + path);
}

RgbImage PhotoLikeScene(int width, int height, std::uint32_t seed) {
  SplitMix random(0x5EED0000ull ^ seed);
  // Smooth light: per channel a product of two slow waves across the frame,
  // tabulated once per column and per row.
  std::array<std::vector<float>, 3> across, down;
  for (int c = 0; c < 3; ++c) {
    // The order of the draws is part of the result: moving, adding or removing one changes the
    // picture a seed gives. The frequency lies between 0.5 and 2 half-turns, so a quarter of a
    // wave to a whole one spans the frame.
    const double fx = 0.5 + 1.5 * random.Unit(), px = 6.283 * random.Unit();
    const double fy = 0.5 + 1.5 * random.Unit(), py = 6.283 * random.Unit();
    across[c].resize(static_cast<std::size_t>(width));
    down[c].resize(static_cast<std::size_t>(height));
    for (int x = 0; x < width; ++x)
      across[c][static_cast<std::size_t>(x)] = static_cast<float>(0.6 + 0.4 * std::sin(px + 3.1416 * fx * x / width));
    for (int y = 0; y < height; ++y)
      down[c][static_cast<std::size_t>(y)] = static_cast<float>(0.6 + 0.4 * std::cos(py + 3.1416 * fy * y / height));
  }
  // Fine texture: a ripple a few pixels long, strongest in the middle rows.
  std::vector<float> ripple(static_cast<std::size_t>(width)), rippleWeight(static_cast<std::size_t>(height));
  for (int x = 0; x < width; ++x) ripple[static_cast<std::size_t>(x)] = static_cast<float>(std::sin(x * 1.3));
  for (int y = 0; y < height; ++y)
    rippleWeight[static_cast<std::size_t>(y)] = static_cast<float>(18.0 * std::sin(3.1416 * y / height));

  struct Disc {
    float cx, cy, radius, edge;
    std::uint8_t colour[3];
  };
  // Discs are painted in this order, so a later one covers an earlier one where they overlap.
  std::vector<Disc> discs(7);
  const float shortSide = static_cast<float>(std::min(width, height));
  for (auto& d : discs) {
    d.cx = static_cast<float>(random.Unit() * width);
    d.cy = static_cast<float>(random.Unit() * height);
    // From 8% to 33% of the short side: 8 to 33 pixels when that side is 100.
    d.radius = static_cast<float>((0.08 + 0.25 * random.Unit()) * shortSide);
    // At least one pixel, which also keeps the division by the edge width below from being by
    // zero.
    d.edge = std::max(1.0f, d.radius * 0.08f);
    for (auto& v : d.colour) v = static_cast<std::uint8_t>(random.Next() >> 56);
  }

  RgbImage image{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
  // One state runs through all channels and pixels, so the grain depends on the order of the
  // loops.
  std::uint32_t noise = seed * 2654435761u + 1u;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      float value[3];
      for (int c = 0; c < 3; ++c)
        value[c] = 235.0f * across[c][static_cast<std::size_t>(x)] * down[c][static_cast<std::size_t>(y)] +
                   rippleWeight[static_cast<std::size_t>(y)] * ripple[static_cast<std::size_t>(x)];
      for (const auto& d : discs) {
        const float dx = x - d.cx, dy = y - d.cy;
        // A cheap bounding-box test that spares most distant pixels the square root.
        if (std::abs(dx) >= d.radius + d.edge || std::abs(dy) >= d.radius + d.edge) continue;
        const float distance = std::sqrt(dx * dx + dy * dy);
        if (distance >= d.radius + d.edge) continue;
        // Falls from 1 at radius - edge to 0 at radius + edge. With radius 20 and edge 1.6, a
        // distance of 20 gives 1.6 / 3.2, an even mix of disc and background.
        const float cover = std::clamp((d.radius + d.edge - distance) / (2 * d.edge), 0.0f, 1.0f);
        for (int c = 0; c < 3; ++c) value[c] += cover * (d.colour[c] - value[c]);
      }
      for (int c = 0; c < 3; ++c) {
        noise ^= noise << 13;
        noise ^= noise >> 17;
        noise ^= noise << 5;
        // The top three bits give 0 to 7, centred on zero by the subtraction.
        const float grain = static_cast<float>(noise >> 29) - 3.5f;  // -3.5 .. 3.5
        // Light, ripple and grain can add up to 235 + 18 + 3.5 = 256.5, or fall below 0 in dark
        // places, so the sum is clamped before it is narrowed to a byte, where it would wrap.
        image.rgb[(static_cast<std::size_t>(y) * width + x) * 3 + c] =
            static_cast<std::uint8_t>(std::clamp(std::lround(value[c] + grain), 0l, 255l));
      }
    }
  }
  return image;
}

}  // namespace ulvenar::test
