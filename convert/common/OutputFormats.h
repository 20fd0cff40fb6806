// The output formats, one row each, in the order of the window's format items:
// the position of a row is the format index the window hands to the run, and
// the run resolves that index to its row once. Everything that names or counts
// a format reads this table: the window's radio items, the output names, the
// argument a row's writer program is given (the short name), which the writer
// program (writer/WriterFormats.h) turns into its encoder, the benchmark
// programs and, through `ulvenar-writer --list-formats`, the benchmark and
// window-driver scripts.
#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <string_view>

namespace ulvenar {

struct OutputFormat {
  const char* label;      // the window's radio item
  const char* extension;  // brings its own dot
  const char* shortName;  // the writer program's argument; also for tests and scripts
  int bitsPerPixel;       // what a BMP declares; 0 for the other formats
};

inline constexpr int kFormatCount = 8;
extern const std::array<OutputFormat, kFormatCount> kOutputFormats;

// The row of a format index; throws std::out_of_range outside the table,
// which the window's items never give.
const OutputFormat& FormatAt(int formatIndex);

// The row's position in the table: its format index.
int FormatIndexOf(const OutputFormat& format);

// The row a short name ("bmp24") or an index ("5") names; null for anything else.
const OutputFormat* FormatNamed(std::string_view name);

// "jpeg (0), gif (1), ..." for a usage text.
std::string FormatChoices();

// One line per format: index, short name, extension, label and the bits per
// pixel a BMP declares (0 for the others), tab-separated. The benchmark and
// window-driver scripts learn the formats from this (ulvenar-writer --list-formats).
void PrintFormatTable(std::FILE* out);

}  // namespace ulvenar
