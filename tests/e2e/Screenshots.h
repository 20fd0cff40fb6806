// Pictures of the whole virtual screen, taken while a test runs: judged by
// the test at its steps, and looked at by a person afterwards. They go to
// $ULVENAR_E2E_SCREENSHOTS (the build sets it to a folder beside the test) or
// else to ulvenar-e2e-screenshots in the temporary folder, named after the
// running test and the moment.
//
// A step photographs what the user sees at that moment. Qt paints a window
// some time after it was told to, and the X server shows the paint later
// still, so a step grabs the screen again and again until the picture shows
// what the step is about (PhotographOnceShown), bounded only by kPatienceMs;
// the picture it keeps is the one it judged.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QRect>
#include <QString>
#include <functional>
#include <string>

class QLineEdit;
class QWidget;

namespace ulvenar::e2e {

// What the X server shows now: the root window, every window on it included.
// Null when the screen cannot be grabbed.
QImage GrabScreen();

// Saves a picture of the screen as "<suite>.<test>-<moment>.png" and returns
// the path; empty when it could not be saved.
QString SaveScreenshot(const QImage& screen, const QString& moment);

// Saves the screen as it is now, for a person only: nothing is judged in it.
QString TakeScreenshot(const QString& moment);

// The part of a screen picture under `widget`: its whole rectangle, or `area`
// in the widget's coordinates. Null when that lies off the picture.
QImage PartUnder(const QImage& screen, const QWidget* widget, const QRect& area = {});

// The share of a whole window's pixels that may differ from its own paint:
// Qt sometimes draws a button's icon again a pixel off from the paint on the
// screen. Writing, a control's frame and its colours differ by far more.
inline constexpr double kWindowSlack = 0.02;

// Empty when the screen shows `widget` as the widget paints itself now
// (QWidget::grab), in a window the X server has exposed, all but
// `toleratedShare` of its pixels exactly; otherwise what differs. A paint not
// made yet, one not on the screen yet, a stale one, and another window over
// the widget all differ.
std::string OwnPaintMissing(const QImage& screen, QWidget* widget, double toleratedShare = 0.0);

// The share of the picture's pixels that are exactly `colour`; 0 for a null picture.
double ShareOf(const QImage& picture, const QColor& colour);

// Empty when the picture holds writing across at least two fifths of the
// width `text` takes in `font` (or of the picture's width, if less): columns
// with a pixel far from the picture's commonest colour, its background. A
// blank area, a text cursor, a plain frame and a disabled control's faint
// grey all fall short. Otherwise what the picture holds instead.
std::string WritingMissing(const QImage& part, const QString& text, const QFont& font);
// As above, counting only pixels close to `ink`: an enabled button's label
// in its dark text colour, not the coloured icon beside it.
std::string InkMissing(const QImage& part, const QString& text, const QFont& font, const QColor& ink);

// Empty when the edit holds `text` and the screen shows the edit exactly as
// it paints itself, the text written out along its line (a focus frame
// around it does not count as writing); otherwise what is missing.
std::string EditMissing(const QImage& screen, QLineEdit* edit, const QString& text);

// Judges a grab of the screen: empty when it shows what the step is about,
// else what is missing from it. A look may also do what a user would about
// what is shown (close a suggestion list left over a dialog); the next grab
// then shows the result.
using Look = std::function<std::string(const QImage& screen)>;

struct Photo {
  std::string missing;  // what the last grab judged still lacked; empty once one showed it all
  QString path;         // where that grab was saved; empty if it could not be
};

// Grabs the screen until `look` finds nothing missing or kPatienceMs have
// passed, letting the program paint in between, and saves the last grab as
// the moment's screenshot: the one that showed it, or else what was shown.
Photo PhotographOnceShown(const QString& moment, const Look& look);

// Fails the test unless the photo showed `what` and was saved.
void ExpectShown(const Photo& photo, const std::string& what);

}  // namespace ulvenar::e2e
