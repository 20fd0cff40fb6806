// Formats named in tests by their short names ("png"), as the table names
// them, never by bare positions.
#pragma once

#include <cctype>
#include <stdexcept>
#include <string>

#include "OutputFormats.h"

namespace ulvenar::test {

inline int FormatIndexNamed(const std::string& shortName) {
  const OutputFormat* format = FormatNamed(shortName);
  if (format == nullptr || shortName.empty() || !std::isalpha(static_cast<unsigned char>(shortName[0])))
    throw std::invalid_argument("no format is named " + shortName);
  return FormatIndexOf(*format);
}

}  // namespace ulvenar::test
