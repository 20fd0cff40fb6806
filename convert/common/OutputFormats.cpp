/*
 * Holds the format table and the ways into it: by index, by short name or by number as text, plus
 * two listings for people and scripts. A row's position is its identity, so reordering rows
 * changes what every index means. Lookups hand out references or pointers into the table itself,
 * not copies.
 */
#include "OutputFormats.h"

#include <charconv>
#include <stdexcept>
#include <string>

namespace ulvenar {

// Four rows share ".bmp", so an extension cannot identify a format; the short name can.
const std::array<OutputFormat, kFormatCount> kOutputFormats{{
    {"JPEG/JPG", ".jpg", "jpeg", 0},
    {"GIF", ".gif", "gif", 0},
    {"BMP", ".bmp", "bmp32", 32},
    {"PNG", ".png", "png", 0},
    {"TIFF", ".tiff", "tiff", 0},
    {"BMP (24-bit)", ".bmp", "bmp24", 24},
    {"BMP (8-bit)", ".bmp", "bmp8", 8},
    {"BMP (4-bit)", ".bmp", "bmp4", 4},
}};

const OutputFormat& FormatAt(int formatIndex) {
  if (formatIndex < 0 || formatIndex >= kFormatCount)
    throw std::out_of_range("there is no output format " + std::to_string(formatIndex));
  return kOutputFormats[static_cast<std::size_t>(formatIndex)];
}

// Pointer subtraction, so `format` must be an element of the table; a copy of a row would give a
// meaningless index.
int FormatIndexOf(const OutputFormat& format) { return static_cast<int>(&format - kOutputFormats.data()); }

const OutputFormat* FormatNamed(std::string_view name) {
  for (const OutputFormat& format : kOutputFormats)
    if (name == format.shortName) return &format;
  int index = -1;
  // from_chars takes no leading space or plus sign, and checking `end` rejects trailing text: "5"
  // finds bmp24, "5x" nothing.
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), index);
  if (error != std::errc() || end != name.data() + name.size() || index < 0 || index >= kFormatCount) return nullptr;
  return &kOutputFormats[static_cast<std::size_t>(index)];
}

std::string FormatChoices() {
  std::string choices;
  for (int index = 0; index < kFormatCount; ++index) {
    if (index > 0) choices += ", ";
    choices += kOutputFormats[static_cast<std::size_t>(index)].shortName;
    choices += " (" + std::to_string(index) + ")";
  }
  return choices;
}

void PrintFormatTable(std::FILE* out) {
  for (int index = 0; index < kFormatCount; ++index) {
    const OutputFormat& format = kOutputFormats[static_cast<std::size_t>(index)];
    std::fprintf(out, "%d\t%s\t%s\t%s\t%d\n", index, format.shortName, format.extension, format.label,
                 format.bitsPerPixel);
  }
}

}  // namespace ulvenar
