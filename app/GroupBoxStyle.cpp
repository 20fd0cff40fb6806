/*
 * Moves a group box's caption onto its frame line by changing the geometry and splitting the
 * painting in two. subControlRect places frame, caption and contents from the text height, and
 * drawComplexControl uses the caption's rectangle to cut a gap in the line. The base style still
 * directs the painting of each pass, while drawPrimitive supplies the frame's outline.
 */
#include "GroupBoxStyle.h"

#include <QApplication>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOptionGroupBox>

namespace ulvenar {
namespace {

// The caption starts this far in from the box's left edge, with this much
// room cut out of the frame line on either side of it, in multiples of the
// caption's text height / 16.
constexpr int kCaptionIndent = 8;
constexpr int kCaptionGap = 2;

// Rounds to the nearest integer for the non-negative values used here: at text height 20 the
// indent 8 becomes 168 / 16 = 10 and the gap 2 becomes 48 / 16 = 3.
int Scaled(int value, int textHeight) { return (value * textHeight + 8) / 16; }

}  // namespace

// QProxyStyle takes ownership of its base style, so it gets a new instance of the application's
// current style, not the one the application owns. The application object must already exist.
CaptionOnFrameStyle::CaptionOnFrameStyle() : QProxyStyle(QStyleFactory::create(QApplication::style()->name())) {}

QRect CaptionOnFrameStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl part,
                                          const QWidget* widget) const {
  if (control == CC_GroupBox) {
    if (const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option)) {
      const int textHeight = option->fontMetrics.height();
      const QRect& whole = option->rect;
      switch (part) {
        // At text height 16 the frame starts 8 pixels down, level with the caption's middle, and
        // the contents start at 17, one pixel below the caption.
        case SC_GroupBoxFrame: return whole.adjusted(0, textHeight / 2, 0, 0);
        case SC_GroupBoxLabel:
          return QRect(whole.x() + Scaled(kCaptionIndent, textHeight), whole.y(),
                       option->fontMetrics.horizontalAdvance(box->text), textHeight);
        case SC_GroupBoxContents: return whole.adjusted(2, textHeight + 1, -2, -2);
        default: break;
      }
    }
  }
  return QProxyStyle::subControlRect(control, option, part, widget);
}

void CaptionOnFrameStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                        const QWidget* widget) const {
  if (element != PE_FrameGroupBox) {
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    return;
  }
  // Qt's styles push their frame down under a caption of their own; this one
  // is drawn exactly on the rectangle it is given.
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing, false);
  painter->setPen(option->palette.color(QPalette::Mid));
  painter->setBrush(Qt::NoBrush);
  // The half-pixel inset keeps the one-pixel outline within the rectangle.
  painter->drawRoundedRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
  painter->restore();
}

void CaptionOnFrameStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                             QPainter* painter, const QWidget* widget) const {
  const auto* box = control == CC_GroupBox ? qstyleoption_cast<const QStyleOptionGroupBox*>(option) : nullptr;
  if (box == nullptr) {
    QProxyStyle::drawComplexControl(control, option, painter, widget);
    return;
  }
  const int gap = Scaled(kCaptionGap, option->fontMetrics.height());
  const QRect caption = subControlRect(control, option, SC_GroupBoxLabel, widget);

  QStyleOptionGroupBox frameOnly(*box);
  // Masking with the requested parts keeps a part the caller left out from being drawn.
  frameOnly.subControls = box->subControls & SC_GroupBoxFrame;
  painter->save();
  // An empty caption must not cut the line: the two margins alone would leave a hole.
  if (!box->text.isEmpty())
    painter->setClipRegion(QRegion(option->rect).subtracted(QRegion(caption.adjusted(-gap, 0, gap, 0))));
  QProxyStyle::drawComplexControl(control, &frameOnly, painter, widget);
  painter->restore();

  // The caption is painted after the clip is restored, since that clip excludes its own area.
  QStyleOptionGroupBox captionOnly(*box);
  captionOnly.subControls = box->subControls & SC_GroupBoxLabel;
  QProxyStyle::drawComplexControl(control, &captionOnly, painter, widget);
}

}  // namespace ulvenar
