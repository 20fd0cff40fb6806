// The size column of the source list: a byte count as a short readable text.
//
// The unit is the largest of GB, MB and KB whose size in bytes is strictly
// below `size` (else "bytes"); the number keeps at most two decimals, rounded
// half away from zero from its first 18 significant digits, with trailing
// zeros (and a bare separator) dropped, no thousands separator, and no zero
// integer part. A space and the unit follow. 1152 gives "1.13 KB", 1024 gives
// "1024 bytes".
#pragma once

#include <QString>
#include <cstdint>

namespace ulvenar {

// With the decimal separator of the user's locale (QLocale::system()).
QString FormatFileSize(std::int64_t size);

QString FormatFileSize(std::int64_t size, const QString& decimalSeparator);

}  // namespace ulvenar
