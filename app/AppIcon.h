// The program's own icon, drawn from its SVG at every size the desktop asks
// for (16, 24, 32, 48, 64, 72, 96, 128 and 256 pixels square).
#pragma once

#include <QIcon>
#include <array>

namespace ulvenar {

inline constexpr std::array<int, 9> kAppIconSizes{16, 24, 32, 48, 64, 72, 96, 128, 256};

// Empty when the SVG cannot be read.
QIcon LoadAppIcon();

}  // namespace ulvenar
