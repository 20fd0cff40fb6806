// The output formats, one row each, in the order of the window's format items:
// the position of a row is the format index the window hands to the run.
// Everything that names, counts or writes a format reads this table: the
// window's radio items, the output names, the writer chosen for a row, the
// benchmark programs and, through their --list-formats, the benchmark scripts.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "TiffTranscode.h"
#include "WriteResult.h"

namespace ulvenar {

// What writes a format: one of our encoders on the loaded picture, or a byte
// for byte copy of the decoder's TIFF.
enum class OutputWriter { Jpeg, Gif, Bmp, Png, TiffCopy };

struct OutputFormat {
  const char* label;      // the window's radio item
  const char* extension;  // brings its own dot
  const char* shortName;  // for the benchmark programs and scripts
  OutputWriter writer;
  int argument;  // JPEG quality, BMP bits per pixel; 0 for the others
};

inline constexpr std::array<OutputFormat, 8> kOutputFormats{{
    {"JPEG/JPG", ".jpg", "jpeg", OutputWriter::Jpeg, 100},
    {"GIF", ".gif", "gif", OutputWriter::Gif, 0},
    {"BMP", ".bmp", "bmp32", OutputWriter::Bmp, 32},
    {"PNG", ".png", "png", OutputWriter::Png, 0},
    {"TIFF", ".tiff", "tiff", OutputWriter::TiffCopy, 0},
    {"BMP (24-bit)", ".bmp", "bmp24", OutputWriter::Bmp, 24},
    {"BMP (8-bit)", ".bmp", "bmp8", OutputWriter::Bmp, 8},
    {"BMP (4-bit)", ".bmp", "bmp4", OutputWriter::Bmp, 4},
}};

inline constexpr int kFormatCount = static_cast<int>(kOutputFormats.size());

// The format index a benchmark argument names: a short name ("bmp24") or an
// index ("5"). Nothing for anything else.
std::optional<int> FormatIndexFromName(std::string_view name);

// The row's extension; ".jpg" for an index outside the table.
std::string OutputExtension(int formatIndex);

// The encoder the format index uses on a loaded bitmap; empty for the TIFF
// copy (nothing is encoded) and for an index outside the table.
BitmapEncoder EncoderForFormatIndex(int formatIndex);

// Writes `outputPath` from the decoder's TIFF as the format index asks (the
// TIFF copy copies only a TIFF whose every strip is there: the same files the
// other formats refuse to load, it refuses to copy). Written only when the
// output was written completely; otherwise `outputPath` is as it was and the
// result says why: an index outside the table and a TIFF that is not whole
// ("the decoder's TIFF is cut short or damaged") are refused; else it is what
// TranscodeTiff or CopyFileReplacing reported.
WriteResult WriteOutputByFormatIndex(int formatIndex, const std::string& tiffPath,
                                     const std::string& outputPath) noexcept;

// The same without the final rename, for outputs written ahead of their row's
// turn: the output is left complete under its temporary name for
// CommitOutput (PreparedOutput.h), with the same results.
PreparedOutput PrepareOutputByFormatIndex(int formatIndex, const std::string& tiffPath,
                                          const std::string& outputPath) noexcept;

}  // namespace ulvenar
