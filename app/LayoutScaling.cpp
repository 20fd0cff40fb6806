/*
 * Derives a scale from the font's measured text height and applies it to design coordinates.
 * ComputeLayoutScale must run first; a default LayoutScale returns its input unchanged.
 */
#include "LayoutScaling.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <cmath>
#include <cstdint>

namespace ulvenar {

// Works on the magnitude because integer division truncates toward zero: 5 * 24 / 16 = 7.5 gives
// 8, and -5 gives -8.
int MulDiv(int value, int numerator, int denominator) {
  const std::int64_t product = static_cast<std::int64_t>(value) * numerator;
  const std::int64_t half = denominator / 2;
  return static_cast<int>(product >= 0 ? (product + half) / denominator : -((-product + half) / denominator));
}

int TextHeightOfZero(const QFont& font) {
  // The extent of the text, as a text-extent query measures it: the line's
  // height, not the glyph's ink.
  return QFontMetrics(font).size(Qt::TextSingleLine, QStringLiteral("0")).height();
}

QFont DesignWindowFont() {
  QFont font = QFontDatabase::hasFamily(QStringLiteral("Tahoma"))
                   ? QFont(QStringLiteral("Tahoma"))
                   : QFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(kDesignFontPixels);
  return font;
}

int LayoutScale::Apply(int designValue) const {
  return Scales() ? MulDiv(designValue, textHeight, kDesignTextHeight) : designValue;
}

QRect LayoutScale::Apply(const QRect& designRect) const {
  // At text height 20, edges 3, 6 and 9 become 4, 8 and 11, so two touching controls of width 3
  // get widths 4 and 3 and still touch.
  const int left = Apply(designRect.x());
  const int top = Apply(designRect.y());
  const int right = Apply(designRect.x() + designRect.width());
  const int bottom = Apply(designRect.y() + designRect.height());
  return QRect(left, top, right - left, bottom - top);
}

LayoutScale ComputeLayoutScale(const QFont& designFont, double logicalDpi) {
  LayoutScale scale;
  scale.windowFont = designFont;
  // At 144 dpi, 13 pixels become 15.6, rounded to 16. The font needs a pixel size: pixelSize() is
  // -1 for one set in points.
  const int pixels = static_cast<int>(std::lround(designFont.pixelSize() * logicalDpi / kDesignDpi));
  scale.windowFont.setPixelSize(pixels > 0 ? pixels : 1);
  scale.textHeight = TextHeightOfZero(scale.windowFont);
  return scale;
}

}  // namespace ulvenar
