// The format argument of the benchmark programs and the table behind it: a
// format is named by its short name ("bmp24") or its index ("5"), both read
// from kOutputFormats, so no program here keeps a list of its own.
#pragma once

#include <cstdio>
#include <string>

namespace ulvenar::bench {

// "jpeg (0), gif (1), ..." for a usage text.
std::string FormatChoices();

// One line per format: index, short name, extension, label and the bits per
// pixel a BMP declares (0 for the others), tab-separated. The benchmark and
// window-driver scripts learn the formats from this.
void PrintFormatTable(std::FILE* out);

}  // namespace ulvenar::bench
