// Readable gtest failure messages for Qt's strings and geometry.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <ostream>

inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

// As left, top, width, height: the way the layout tables write them.
inline void PrintTo(const QRect& rect, std::ostream* os) {
  *os << '{' << rect.x() << ", " << rect.y() << ", " << rect.width() << ", " << rect.height() << '}';
}
inline void PrintTo(const QSize& size, std::ostream* os) { *os << size.width() << " x " << size.height(); }
inline void PrintTo(const QPoint& point, std::ostream* os) { *os << '(' << point.x() << ", " << point.y() << ')'; }
