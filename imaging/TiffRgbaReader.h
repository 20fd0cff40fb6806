// Reads the first image of an open TIFF through libtiff's generic RGBA reader,
// which handles every colour model, sample depth, layout and compression the
// library knows, into a bitmap's bottom-up BGRA storage with no second raster.
#pragma once

#include <tiffio.h>

#include "Bitmap.h"

namespace ulvenar {

// Whether the RGBA reader handles this picture at all. Cheap: reads no pixels.
bool RgbaReaderAccepts(TIFF* tiff);

// Fills `bitmap` (already of the picture's width and height). Returns false
// when the reader refuses the picture or any strip or tile cannot be read or
// decoded (cut short, past the end of the file, corrupt compressed data); the
// storage then holds unspecified bytes.
bool ReadRgbaRaster(TIFF* tiff, Bitmap& bitmap);

}  // namespace ulvenar
