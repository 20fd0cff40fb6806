// ulvenar-render-icon SVG SIZE OUT.png
//
// Draws the program's SVG icon as a SIZE x SIZE PNG at build time, for icon
// themes and desktops that do not read SVG. It draws the way the window draws
// its own icon (AppIcon.cpp): the whole picture scaled to the square on a
// transparent ground, so the desktop and the window show the same pixels.
// Exit status: 0 written, 1 the SVG could not be read or the PNG written,
// 2 bad arguments.
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QSvgRenderer>
#include <cstdio>
#include <cstdlib>

namespace {

// Larger than any theme's largest size; anything beyond is a typing error.
constexpr long kMaxSize = 1024;

int Usage() {
  std::fprintf(stderr, "usage: ulvenar-render-icon SVG SIZE OUT.png   (SIZE 1 to %ld)\n", kMaxSize);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return Usage();
  char* end = nullptr;
  const long size = std::strtol(argv[2], &end, 10);
  if (*argv[2] == '\0' || *end != '\0' || size < 1 || size > kMaxSize) return Usage();

  QSvgRenderer renderer(QString::fromLocal8Bit(argv[1]));
  if (!renderer.isValid()) {
    std::fprintf(stderr, "ulvenar-render-icon: cannot read %s as SVG\n", argv[1]);
    return 1;
  }
  QImage image(static_cast<int>(size), static_cast<int>(size), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  renderer.render(&painter);
  painter.end();

  const QString out = QString::fromLocal8Bit(argv[3]);
  if (!image.save(out, "PNG")) {
    // A build step that fails must not leave a half file the next build takes as done.
    QFile::remove(out);
    std::fprintf(stderr, "ulvenar-render-icon: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
