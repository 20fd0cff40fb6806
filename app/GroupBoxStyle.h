// Group boxes with their caption on the frame's top line (the line runs
// through the caption's middle and stops short of it), rather than above the
// frame as Qt's own styles draw it. The window's controls are placed for such
// a frame: the first line of a box's content starts just under the caption.
#pragma once

#include <QProxyStyle>

namespace ulvenar {

class CaptionOnFrameStyle : public QProxyStyle {
 public:
  CaptionOnFrameStyle();

  QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl part,
                       const QWidget* widget) const override;
  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;
  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                          const QWidget* widget) const override;
};

}  // namespace ulvenar
