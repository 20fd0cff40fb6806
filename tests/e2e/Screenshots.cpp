/*
 * Turns what is on the screen into pass or fail by comparing pixels. A grab is cut down to the
 * part under a widget, then held against the widget's own paint or searched for columns of
 * writing. The checks share one convention: an empty string means success, anything else is a
 * phrase for the failure message. PhotographOnceShown repeats grab and check until that string is
 * empty, and ExpectShown turns the result into test failures.
 */
#include "Screenshots.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHash>
#include <QLineEdit>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cstdlib>

#include "Patience.h"

namespace ulvenar::e2e {
namespace {

// A folder that cannot be made is not reported here; the save into it then fails and yields an
// empty path.
QString Folder() {
  QString folder = qEnvironmentVariable("ULVENAR_E2E_SCREENSHOTS");
  if (folder.isEmpty()) folder = QDir::tempPath() + QStringLiteral("/ulvenar-e2e-screenshots");
  QDir().mkpath(folder);
  return folder;
}

// Parameterized tests have slashes in their names, which a path would take for folders:
// "A/Suite.Case/0" becomes "A_Suite.Case_0".
QString TestName() {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  if (test == nullptr) return QStringLiteral("outside-tests");
  QString name = QString::fromUtf8(test->test_suite_name()) + QLatin1Char('.') + QString::fromUtf8(test->name());
  return name.replace(QLatin1Char('/'), QLatin1Char('_'));
}

std::string NameOf(const QWidget* widget) {
  std::string name = widget->metaObject()->className();
  if (!widget->objectName().isEmpty()) name.append(" ").append(widget->objectName().toStdString());
  return name;
}

// The largest difference of the two colours in any one channel.
int Distance(QRgb a, QRgb b) {
  return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

// Counts each column once, however many of its pixels are ink, so a tall one-pixel line counts 1
// while a word counts across most of its width.
template <class IsInk>
int ColumnsWith(const QImage& picture, IsInk isInk) {
  int inked = 0;
  for (int x = 0; x < picture.width(); ++x) {
    for (int y = 0; y < picture.height(); ++y) {
      if (isInk(picture.pixel(x, y))) {
        ++inked;
        break;
      }
    }
  }
  return inked;
}

// Alpha is masked off so that equal colours share one count. On a tie, the hash's iteration order
// decides.
QRgb CommonestColour(const QImage& picture) {
  QHash<QRgb, int> counts;
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x) ++counts[picture.pixel(x, y) & RGB_MASK];
  QRgb commonest = 0;
  int most = -1;
  for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
    if (it.value() > most) {
      most = it.value();
      commonest = it.key();
    }
  }
  return commonest;
}

// Empty when `inked` columns cover two fifths of the width `text` takes.
std::string ColumnsShort(int inked, const QImage& part, const QString& text, const QFont& font) {
  // Text wider than the part can only show as much as fits. With text 100 wide in a part 60 wide,
  // 24 inked columns pass (120 >= 120) and 23 fail. Empty text has width 0 and passes without ink.
  const int width = std::min(QFontMetrics(font).horizontalAdvance(text), part.width());
  if (inked * 5 >= width * 2) return {};
  return "writing in " + std::to_string(inked) + " columns where \"" + text.toStdString() + "\" takes " +
         std::to_string(width);
}

}  // namespace

QImage GrabScreen() {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return {};
  // The root window: what the X server shows, every window on it included.
  const QPixmap picture = screen->grabWindow(0);
  if (picture.isNull()) return {};
  // OwnPaintMissing reads scan lines as QRgb, which needs this 32-bit format.
  return picture.toImage().convertToFormat(QImage::Format_RGB32);
}

QString SaveScreenshot(const QImage& screen, const QString& moment) {
  const QString path = Folder() + QLatin1Char('/') + TestName() + QLatin1Char('-') + moment + QStringLiteral(".png");
  if (screen.isNull() || !screen.save(path)) return {};
  return path;
}

QString TakeScreenshot(const QString& moment) { return SaveScreenshot(GrabScreen(), moment); }

// The grab starts at the screen's top left corner, so the widget's global position is made
// relative to it, then scaled to device pixels: at ratio 2, an area of 30 x 40 at (10, 20) is cut
// as 60 x 80 at (20, 40). An area only partly on the picture gives a null image too.
QImage PartUnder(const QImage& screen, const QWidget* widget, const QRect& area) {
  const QRect local = area.isNull() ? widget->rect() : area;
  const qreal ratio = screen.devicePixelRatio();
  const QPoint origin = widget->mapToGlobal(local.topLeft()) - widget->screen()->geometry().topLeft();
  const QRect pixels(origin * ratio, local.size() * ratio);
  if (pixels.isEmpty() || !screen.rect().contains(pixels)) return {};
  return screen.copy(pixels);
}

std::string OwnPaintMissing(const QImage& screen, QWidget* widget, double toleratedShare) {
  if (!widget->isVisible()) return NameOf(widget) + " is hidden";
  // The handle is null until the window has been created natively.
  const QWindow* window = widget->window()->windowHandle();
  if (window == nullptr || !window->isExposed()) return NameOf(widget) + "'s window is not exposed";
  const QImage shown = PartUnder(screen, widget);
  if (shown.isNull()) return NameOf(widget) + " lies off the screen";
  // This renders the widget afresh from its present state, so a screen still showing older
  // contents differs from it.
  const QImage own = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
  // Equal sizes are also what keeps the loop below within both images' scan lines.
  if (own.size() != shown.size()) return NameOf(widget) + " paints itself at another size than it shows";
  qsizetype differing = 0;
  for (int y = 0; y < own.height(); ++y) {
    const auto* ownLine = reinterpret_cast<const QRgb*>(own.constScanLine(y));
    const auto* shownLine = reinterpret_cast<const QRgb*>(shown.constScanLine(y));
    for (int x = 0; x < own.width(); ++x)
      if ((ownLine[x] & RGB_MASK) != (shownLine[x] & RGB_MASK)) ++differing;
  }
  const qsizetype all = static_cast<qsizetype>(own.width()) * own.height();
  // With a share of 0 a single differing pixel fails; with 0.02, a widget of 400 x 300 pixels may
  // differ in 2400.
  if (static_cast<double>(differing) <= toleratedShare * static_cast<double>(all)) return {};
  return NameOf(widget) + ": " + std::to_string(differing) + " of " + std::to_string(all) +
         " pixels on the screen differ from its own paint";
}

double ShareOf(const QImage& picture, const QColor& colour) {
  // Returning early also avoids dividing by zero pixels.
  if (picture.isNull()) return 0.0;
  const QRgb wanted = colour.rgb() & RGB_MASK;
  qsizetype same = 0;
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x)
      if ((picture.pixel(x, y) & RGB_MASK) == wanted) ++same;
  return static_cast<double>(same) / (static_cast<double>(picture.width()) * picture.height());
}

// The background is found in the part itself, so light writing on dark counts as well as dark on
// light. On white (255), a grey of 158 is 97 away and counts; 159 is 96 away and does not.
std::string WritingMissing(const QImage& part, const QString& text, const QFont& font) {
  if (part.isNull()) return "nothing: it is off the screen";
  const QRgb background = CommonestColour(part);
  return ColumnsShort(ColumnsWith(part, [background](QRgb pixel) { return Distance(pixel, background) > 96; }), part,
                      text, font);
}

std::string InkMissing(const QImage& part, const QString& text, const QFont& font, const QColor& ink) {
  if (part.isNull()) return "nothing: it is off the screen";
  const QRgb wanted = ink.rgb();
  // Anti-aliased writing reaches its ink in every stem; a disabled label's grey stays far off.
  return ColumnsShort(ColumnsWith(part, [wanted](QRgb pixel) { return Distance(pixel, wanted) <= 64; }), part, text,
                      font);
}

// The three checks build on each other: the edit holds the text, the screen matches the edit's
// paint, and that paint really has writing in it. The second alone would accept an edit that
// paints itself blank.
std::string EditMissing(const QImage& screen, QLineEdit* edit, const QString& text) {
  if (edit->text() != text) return "the edit holds \"" + edit->text().toStdString() + "\"";
  if (std::string missing = OwnPaintMissing(screen, edit); !missing.empty()) return missing;
  // The band of the text's line, centred inside the frame.
  const int line = edit->fontMetrics().height();
  // An edit 30 high with a line height of 16 gives a band from y = 7, which leaves the frame's top
  // and bottom edges out.
  if (std::string missing = WritingMissing(
          PartUnder(screen, edit, QRect(0, (edit->height() - line) / 2, edit->width(), line)), text, edit->font());
      !missing.empty())
    return "the edit holds " + missing;
  return {};
}

Photo PhotographOnceShown(const QString& moment, const Look& look) {
  QImage screen;
  Photo photo;
  const auto shown = [&] {
    screen = GrabScreen();
    // A failed grab never reaches the look, so looks can count on a picture that is not null.
    photo.missing = screen.isNull() ? "the screen could not be grabbed" : look(screen);
    return photo.missing.empty();
  };
  (void)QTest::qWaitFor(shown, kPatienceMs);
  // The wait's own result is dropped because photo.missing already tells the outcome; the
  // screenshot is saved on a timeout too, to show what was there instead.
  photo.path = SaveScreenshot(screen, moment);
  return photo;
}

// Both checks are non-fatal, so the calling test goes on after a failure.
void ExpectShown(const Photo& photo, const std::string& what) {
  EXPECT_EQ(photo.missing, "") << "the screen never showed " << what << "; see " << photo.path.toStdString();
  EXPECT_FALSE(photo.path.isEmpty()) << "no screenshot of " << what;
}

}  // namespace ulvenar::e2e
