// The window is laid out in pixels for a screen of 120 pixels per inch and a
// 13-pixel font whose text "0" is 16 pixels high. On another screen:
//   1. the font's pixel height becomes 13 * logical dpi / 120, rounded;
//   2. the height of "0" in that font is measured;
//   3. if it is not 16, every control's left, top, right and bottom edge, the
//      list's column widths, the client area and the home page label's font
//      are multiplied by measured / 16, each rounded to the nearest integer.
#pragma once

#include <QFont>
#include <QRect>

namespace ulvenar {

inline constexpr int kDesignDpi = 120;
inline constexpr int kDesignFontPixels = 13;
inline constexpr int kDesignTextHeight = 16;

// value * numerator / denominator rounded to the nearest integer, halves away
// from zero, with a 64-bit intermediate. The denominator is positive.
int MulDiv(int value, int numerator, int denominator);

// The height of the text "0" in `font`, in pixels.
int TextHeightOfZero(const QFont& font);

// The window's font at design size: Tahoma where it is installed, else the
// system's sans-serif font; 13 pixels high.
QFont DesignWindowFont();

struct LayoutScale {
  QFont windowFont;                    // after step 1
  int textHeight = kDesignTextHeight;  // measured in step 2

  bool Scales() const { return textHeight != kDesignTextHeight; }
  int Apply(int designValue) const;
  // Scales the edges, so that neighbouring controls stay flush.
  QRect Apply(const QRect& designRect) const;
};

LayoutScale ComputeLayoutScale(const QFont& designFont, double logicalDpi);

}  // namespace ulvenar
