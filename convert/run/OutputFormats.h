// The output formats, one row each, in the order of the window's format items:
// the position of a row is the format index the window hands to the run, and
// the run resolves that index to its row once. Everything that names, counts
// or writes a format reads this table: the window's radio items, the output
// names, the writer a row runs, the benchmark programs and, through
// `ulvenar-transcode --list-formats`, the benchmark and window-driver scripts.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "Bitmap.h"
#include "ByteSink.h"
#include "PreparedOutput.h"
#include "StopFlag.h"
#include "WriteResult.h"

namespace ulvenar {

struct OutputFormat {
  const char* label;      // the window's radio item
  const char* extension;  // brings its own dot
  const char* shortName;  // for tests, the benchmark programs and scripts
  int bitsPerPixel;       // what a BMP declares; 0 for the other formats
  // Writes the decoder's TIFF at `tiffPath` as this format into the output's
  // temporary file beside `outputPath`, left for CommitOutput at the row's
  // turn. The TIFF format copies the decoder's file byte for byte.
  PreparedOutput (*write)(const std::string& tiffPath, const std::string& outputPath, const StopFlag* stop) noexcept;
  // The encoder alone, on a picture already loaded (the benchmarks time the
  // load and the write apart); null for the TIFF, which is copied.
  WriteResult (*encode)(Bitmap& bitmap, ByteSink& sink) noexcept;
};

extern const std::array<OutputFormat, 8> kOutputFormats;
inline constexpr int kFormatCount = 8;

// The row of a format index; throws std::out_of_range outside the table,
// which the window's items never give.
const OutputFormat& FormatAt(int formatIndex);

// The row's position in the table: its format index.
int FormatIndexOf(const OutputFormat& format);

// The row a short name ("bmp24") or an index ("5") names; null for anything else.
const OutputFormat* FormatNamed(std::string_view name);

}  // namespace ulvenar
