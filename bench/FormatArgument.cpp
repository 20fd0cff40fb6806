/*
 * Walks kOutputFormats in index order, so the number printed beside a format is its position in
 * the table.
 */
#include "FormatArgument.h"

#include "OutputFormats.h"

namespace ulvenar::bench {

std::string FormatChoices() {
  std::string choices;
  for (int index = 0; index < kFormatCount; ++index) {
    // The separator goes before each entry but the first, so the list has no trailing comma.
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

}  // namespace ulvenar::bench
