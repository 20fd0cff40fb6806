#include "AppIcon.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

// The SVG is compiled into this static library; its registration has to be
// referenced, or the linker drops it.
static void InitAppResources() { Q_INIT_RESOURCE(app); }

namespace ulvenar {

QIcon LoadAppIcon() {
  InitAppResources();
  QSvgRenderer renderer(QStringLiteral(":/ulvenar/ulvenar.svg"));
  if (!renderer.isValid()) return {};
  QIcon icon;
  for (int size : kAppIconSizes) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace ulvenar
