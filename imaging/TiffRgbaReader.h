// Reads the first image of an open TIFF through libtiff's generic RGBA reader,
// which handles every colour model, sample depth, layout and compression the
// library knows, into a bitmap's bottom-up BGRA storage with no second raster.
#pragma once

#include <tiffio.h>

#include "Bitmap.h"

namespace ulvenar {

// Whether the RGBA reader handles this picture at all. Cheap: reads no pixels.
bool RgbaReaderAccepts(TIFF* tiff);

// Fills `bitmap` (already of the picture's width and height). A strip or tile
// that cannot be read or decoded leaves its rows with unspecified values and
// the read goes on. Returns false when the reader refuses the picture or
// delivers nothing at all (its first strip or tile is unreadable); the storage
// is then left unwritten.
bool ReadRgbaRaster(TIFF* tiff, Bitmap& bitmap);

}  // namespace ulvenar
