// Decodable raw files made at test time. No real camera raw small enough to
// keep in the tree exists, so tests mosaic a picture through an RGGB Bayer
// filter and store it as an uncompressed 16-bit DNG (a TIFF with a colour
// filter array). Saved under a ".cr2" name it goes through the real decoder's
// normal path: the decoder identifies a raw file by its content, not its name.
//
// What `dcraw -T` makes of it: an 8-bit RGB TIFF of exactly the scene's width
// and height (no crop, no rotation), top row first, red stays red and blue
// stays blue. The colour matrix in the file makes the camera's colour space
// sRGB itself, so the decoder's colour conversion is close to the identity.
// Its automatic brightness still stretches the picture so that about 1% of
// the pixels saturate, and demosaicing blurs every sharp edge over a pixel or
// two; a feature one pixel wide can vanish (the blue bottom row of
// RgbImage::RedOnBlue comes back dark). Compare colours roughly, inside
// areas a few pixels from any edge (which channel dominates), never exactly.
// The decoder refuses pictures smaller than 22 pixels in either direction.
// A 5472x3648 fixture is a 40 MB file that the decoder takes some seconds on.
#pragma once

#include <cstdint>
#include <string>

#include "TiffFixtures.h"

namespace ulvenar::test {

// Writes `scene` (8-bit sRGB) as a decodable raw file at `path`; throws
// std::runtime_error when the file cannot be written. Each sensor pixel keeps
// only its filter colour, linearised, as a 16-bit sample.
void WriteRawFixture(const std::string& path, const RgbImage& scene);

// A deterministic picture that looks like a photograph to an encoder: smooth
// gradients over the whole frame, a few soft-edged shapes, fine texture and a
// little noise. The same seed always gives the same picture.
RgbImage PhotoLikeScene(int width, int height, std::uint32_t seed);

}  // namespace ulvenar::test
