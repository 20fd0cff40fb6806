#include <gtest/gtest.h>

#include <QFontInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QTest>
#include <functional>
#include <limits>
#include <ostream>

#include "FormFixture.h"

namespace ulvenar::test {
namespace {

using Accessor = std::function<QWidget*(TConvertForm&)>;

// Where each control lies, relative to its parent, as left, top, width and
// height: at the design's 120 pixels per inch, and worked out by hand for 96
// and 192. The rule (LayoutScaling.h): each edge, left, top, right = left +
// width and bottom = top + height, is multiplied by the measured height of
// "0" over the designed 16 and rounded to the nearest integer, halves away
// from zero (all values here are positive: halves go up); width and height
// are the differences of the rounded edges. So at 96 dpi (measured 12, times
// 3/4) Add's edges 277, 303, 357, 328 give 207.75, 227.25, 267.75, 246, that
// is 208, 227, 268, 246: 60 x 19; at 192 dpi (measured 25, times 25/16) Add is
// 433, 473, 558, 513: 125 x 40, while Delete, designed as large, is 39 high
// (595.3125, 492.1875, 720.3125, 531.25).
//
// The measured height is a font metric: the rows at 96 and 192 hold for a
// window font whose "0" measures 12 at 10 pixels and 25 at 21 pixels, as
// DejaVu Sans (the font the project's machines install) does.
struct DesignControl {
  const char* name;
  Accessor control;
  Accessor parent;  // nullptr: the window itself
  QRect rect;       // at 120 pixels per inch
  const char* caption;
  QRect at96;
  QRect at192;
};

QString CaptionOf(QWidget* widget) {
  if (auto* box = qobject_cast<QGroupBox*>(widget)) return box->title();
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text();
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) return edit->text();
  if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
  return {};
}

const std::vector<DesignControl>& DesignTable() {
  static const std::vector<DesignControl> table = {
      {"FileGroupBox",
       [](TConvertForm& f) { return f.FileGroupBox; },
       nullptr,
       {12, 12, 466, 337},
       "CR2 Files (*.cr2)",
       {9, 9, 350, 253},
       {19, 19, 728, 526}},
      {"FileListView",
       [](TConvertForm& f) { return f.FileListView; },
       [](TConvertForm& f) { return f.FileGroupBox; },
       {16, 24, 433, 273},
       "",
       {12, 18, 325, 205},
       {25, 38, 677, 426}},
      {"AddButton",
       [](TConvertForm& f) { return f.AddButton; },
       [](TConvertForm& f) { return f.FileGroupBox; },
       {277, 303, 80, 25},
       "Add",
       {208, 227, 60, 19},
       {433, 473, 125, 40}},
      {"DeleteButton",
       [](TConvertForm& f) { return f.DeleteButton; },
       nullptr,
       {381, 315, 80, 25},
       "Delete",
       {286, 236, 60, 19},
       {595, 492, 125, 39}},
      {"FormatRadioGroup",
       [](TConvertForm& f) { return f.FormatRadioGroup; },
       nullptr,
       {12, 355, 466, 65},
       "Output Format",
       {9, 266, 350, 49},
       {19, 555, 728, 101}},
      {"FolderGroupBox",
       [](TConvertForm& f) { return f.FolderGroupBox; },
       nullptr,
       {12, 426, 466, 73},
       "Output Folder",
       {9, 320, 350, 54},
       {19, 666, 728, 114}},
      {"FolderEdit",
       [](TConvertForm& f) { return f.FolderEdit; },
       [](TConvertForm& f) { return f.FolderGroupBox; },
       {16, 32, 341, 24},
       "",
       {12, 24, 256, 18},
       {25, 50, 533, 38}},
      {"SelectButton",
       [](TConvertForm& f) { return f.SelectButton; },
       [](TConvertForm& f) { return f.FolderGroupBox; },
       {369, 31, 80, 25},
       "Select",
       {277, 23, 60, 19},
       {577, 48, 125, 40}},
      {"ConvertButton",
       [](TConvertForm& f) { return f.ConvertButton; },
       nullptr,
       {305, 509, 80, 25},
       "Convert",
       {229, 382, 60, 19},
       {477, 795, 125, 39}},
      {"CloseButton",
       [](TConvertForm& f) { return f.CloseButton; },
       nullptr,
       {398, 509, 80, 25},
       "Close",
       {299, 382, 60, 19},
       {622, 795, 125, 39}},
      // Placed as designed; FormResize moves it before it is ever seen.
      {"LogPanel",
       [](TConvertForm& f) { return f.LogPanel; },
       nullptr,
       {109, 193, 260, 41},
       nullptr,
       {82, 145, 195, 31},
       {170, 302, 407, 64}},
      {"LogLabel",
       [](TConvertForm& f) { return f.LogLabel; },
       [](TConvertForm& f) { return f.LogPanel; },
       {8, 12, 4, 16},
       "",
       {6, 9, 3, 12},
       {13, 19, 6, 25}},
  };
  return table;
}

// A font the test makes itself, the window font's family at `pixels`, to
// measure text apart from whatever the window computed or gave its controls.
QFont FontInFamilyOf(const QWidget& window, int pixels) {
  QFont font(window.font().family());
  font.setPixelSize(pixels);
  return font;
}

// The height of the text "0" as one line, as the window measures it for its
// scale, but on a font the test makes itself.
int ZeroHeightInFamilyOf(const QWidget& window, int pixels) {
  return QFontMetrics(FontInFamilyOf(window, pixels)).size(Qt::TextSingleLine, QStringLiteral("0")).height();
}

// The width of `text` in one line.
int AdvanceInFamilyOf(const QWidget& window, int pixels, const QString& text, bool underline = false) {
  QFont font = FontInFamilyOf(window, pixels);
  font.setUnderline(underline);
  return QFontMetrics(font).horizontalAdvance(text);
}

TEST(ConvertFormLayout, EveryControlSitsWhereTheDesignPutsIt) {
  FormFixture fixture;
  TConvertForm& form = *fixture.form;
  ASSERT_EQ(ZeroHeightInFamilyOf(form, 13), 16)
      << "the window font " << form.font().family().toStdString() << " at 13 px should measure 16 for \"0\"";
  for (const DesignControl& row : DesignTable()) {
    SCOPED_TRACE(row.name);
    QWidget* control = row.control(form);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->parentWidget(), row.parent ? row.parent(form) : &form);
    EXPECT_EQ(control->geometry(), row.rect);
    if (row.caption != nullptr) {
      EXPECT_EQ(CaptionOf(control), QString::fromLatin1(row.caption));
    }
  }
  EXPECT_EQ(form.size(), QSize(494, 547));
  EXPECT_EQ(form.font().pixelSize(), 13);
  EXPECT_EQ(form.FileListView->columnWidth(0), 320);
  EXPECT_EQ(form.FileListView->columnWidth(1), 80);
  // The home page label: at its place, as wide as its text.
  EXPECT_EQ(form.HomepageLabel->parentWidget(), &form);
  EXPECT_EQ(form.HomepageLabel->pos(), QPoint(12, 512));
  EXPECT_EQ(form.HomepageLabel->height(), 16);
  // Its width is a font metric: the advance of its text at 13 pixels.
  EXPECT_EQ(form.HomepageLabel->width(), AdvanceInFamilyOf(form, 13, form.HomepageLabel->text(), true));
  EXPECT_EQ(form.HomepageLabel->font().pixelSize(), 13);
}

QRect ExpectedAt96(const DesignControl& control) { return control.at96; }
QRect ExpectedAt192(const DesignControl& control) { return control.at192; }

// A screen of another density, with what the window should be there, worked
// out by hand by the rule above. Single values (the window's size, the
// columns' widths, the home page label's font) are multiplied and rounded
// alone: at 96 dpi 494 x 547 is 370.5 x 410.25, so 371 x 410; at 192 dpi the
// home page font's 13 becomes 20.3125, so 20, a pixel under the window font.
struct Density {
  const char* name;
  double dpi;
  // Independent of font metrics: 13 * dpi / 120, rounded.
  int fontPixels;
  // What the rows assume the font measures for "0" at fontPixels.
  int textHeight;
  QRect (*expected)(const DesignControl&);
  QSize window;
  int nameColumn, sizeColumn;
  QPoint homepage;
  int homepageFontPixels;
  // The format items: four columns of two, each item this size, the first
  // at (8, firstTop) and the others a width to the right or a height down.
  QSize item;
  int firstTop;
};
void PrintTo(const Density& d, std::ostream* os) { *os << d.name; }

// The items follow from the scaled group: at 96 dpi (350 - 10) / 4 = 85 wide,
// (49 - 12 - 5) / 2 = 16 high, the first 12 + 1 down; at 192 dpi
// (728 - 10) / 4 = 179 wide, (101 - 25 - 5) / 2 = 35 high, the first 25 + 1 down
// (the odd pixel left over is split in halves, rounded down: none above).
const Density kDensities[] = {
    {"96dpi", 96.0, 10, 12, ExpectedAt96, {371, 410}, 240, 60, {9, 384}, 10, {85, 16}, 13},
    {"192dpi", 192.0, 21, 25, ExpectedAt192, {772, 855}, 500, 125, {19, 800}, 20, {179, 35}, 26},
};

class ScaledLayout : public ::testing::TestWithParam<Density> {};

TEST_P(ScaledLayout, EveryControlSitsWhereTheScaledDesignPutsIt) {
  const Density& density = GetParam();
  FormFixture fixture(density.dpi);
  TConvertForm& form = *fixture.form;
  EXPECT_EQ(form.font().pixelSize(), density.fontPixels);
  const int measured = ZeroHeightInFamilyOf(form, density.fontPixels);
  if (measured != density.textHeight)
    GTEST_SKIP() << "the rows are for a font whose \"0\" measures " << density.textHeight << " at "
                 << density.fontPixels << " px; " << QFontInfo(form.font()).family().toStdString() << " measures "
                 << measured;

  for (const DesignControl& row : DesignTable()) {
    SCOPED_TRACE(row.name);
    QWidget* control = row.control(form);
    EXPECT_EQ(control->parentWidget(), row.parent ? row.parent(form) : &form);
    EXPECT_EQ(control->geometry(), density.expected(row));
  }
  EXPECT_EQ(form.size(), density.window);
  EXPECT_EQ(form.minimumSize(), density.window);
  EXPECT_EQ(form.maximumSize(), density.window);
  EXPECT_EQ(form.FileListView->columnWidth(0), density.nameColumn);
  EXPECT_EQ(form.FileListView->columnWidth(1), density.sizeColumn);
  EXPECT_EQ(form.HomepageLabel->pos(), density.homepage);
  EXPECT_EQ(form.HomepageLabel->font().pixelSize(), density.homepageFontPixels);
  // Its width is a font metric: the advance of its text in its own size.
  EXPECT_EQ(form.HomepageLabel->width(),
            AdvanceInFamilyOf(form, density.homepageFontPixels, form.HomepageLabel->text(), true));
  for (int i = 0; i < kFormatCount; ++i) {
    SCOPED_TRACE(i);
    const QRect expected(QPoint(8 + (i / 2) * density.item.width(), density.firstTop + (i % 2) * density.item.height()),
                         density.item);
    EXPECT_EQ(form.FormatItems[static_cast<std::size_t>(i)]->geometry(), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Densities, ScaledLayout, ::testing::ValuesIn(kDensities),
                         [](const ::testing::TestParamInfo<Density>& info) { return std::string(info.param.name); });

// At the design's own density the format items, too, sit at fixed places:
// (466 - 10) / 4 = 114 wide, (65 - 16 - 5) / 2 = 22 high, the first at (8, 17).
TEST(ConvertFormLayout, FormatItemsSitOnTheDesignGrid) {
  FormFixture fixture;
  TConvertForm& form = *fixture.form;
  static_assert(kFormatCount == 8, "four columns of two");
  for (int i = 0; i < kFormatCount; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(form.FormatItems[static_cast<std::size_t>(i)]->geometry(),
              QRect(8 + (i / 2) * 114, 17 + (i % 2) * 22, 114, 22));
  }
}

TEST(ConvertFormLayout, WindowIsFixedWithMinimiseAndCloseOnly) {
  FormFixture fixture;
  TConvertForm& form = *fixture.form;
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Ulvenar"));
  EXPECT_EQ(form.minimumSize(), QSize(494, 547));
  EXPECT_EQ(form.maximumSize(), QSize(494, 547));
  const Qt::WindowFlags flags = form.windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowSystemMenuHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
}

TEST(ConvertFormLayout, LaterControlsLieAboveEarlierOnesAndTheLabelUnderAll) {
  FormFixture fixture;
  TConvertForm& form = *fixture.form;
  std::vector<QWidget*> stacking;
  for (QObject* child : form.children())
    if (auto* widget = qobject_cast<QWidget*>(child); widget != nullptr && !widget->isWindow())
      stacking.push_back(widget);
  const std::vector<QWidget*> expected = {form.HomepageLabel,    form.FileGroupBox,   form.DeleteButton,
                                          form.FormatRadioGroup, form.FolderGroupBox, form.ConvertButton,
                                          form.CloseButton,      form.LogPanel};
  EXPECT_EQ(stacking, expected);
}

TEST(ConvertFormLayout, TabVisitsTheControlsInTheDesignedOrder) {
  FormFixture fixture;
  TConvertForm& form = *fixture.form;
  std::vector<QWidget*> chain;
  QWidget* widget = form.FileListView;
  do {
    if ((widget->focusPolicy() & Qt::TabFocus) && widget->isVisibleTo(&form)) chain.push_back(widget);
    widget = widget->nextInFocusChain();
  } while (widget != form.FileListView && chain.size() < 100);

  std::vector<QWidget*> expected = {form.FileListView, form.AddButton, form.DeleteButton};
  for (QRadioButton* item : form.FormatItems) expected.push_back(item);
  for (QWidget* w :
       std::initializer_list<QWidget*>{form.FolderEdit, form.SelectButton, form.ConvertButton, form.CloseButton})
    expected.push_back(w);
  EXPECT_EQ(chain, expected);
  EXPECT_EQ(form.LogPanel->focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(form.HomepageLabel->focusPolicy(), Qt::NoFocus);
}

TEST(ConvertFormLayout, FormatItemsFillFourColumnsTopToBottomWithTheFirstChosen) {
  FormFixture fixture;
  TConvertForm& form = *fixture.form;
  const char* labels[] = {"JPEG/JPG", "GIF", "BMP", "PNG", "TIFF", "BMP (24-bit)", "BMP (8-bit)", "BMP (4-bit)"};
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(labels[i]);
    QRadioButton* item = form.FormatItems[static_cast<std::size_t>(i)];
    EXPECT_EQ(item->text(), QString::fromLatin1(labels[i]));
    EXPECT_EQ(item->parentWidget(), form.FormatRadioGroup);
    const QRect top = form.FormatItems[static_cast<std::size_t>(i / 2 * 2)]->geometry();
    if (i % 2 == 1) {
      EXPECT_EQ(item->x(), top.x());  // under the item above it, in the same column
      EXPECT_GE(item->y(), top.bottom());
    } else if (i > 0) {
      EXPECT_GE(item->x(), form.FormatItems[static_cast<std::size_t>(i - 2)]->geometry().right());
      EXPECT_EQ(item->y(), form.FormatItems[0]->y());
    }
  }
  EXPECT_TRUE(form.FormatItems[0]->isChecked());
  EXPECT_EQ(form.GatherRunInputs().formatIndex, 0);
  form.FormatItems[6]->click();
  EXPECT_EQ(form.GatherRunInputs().formatIndex, 6);
  EXPECT_FALSE(form.FormatItems[0]->isChecked());
}

TEST(ConvertFormLayout, ListIsAReadOnlySingleSelectionReportWithTwoColumns) {
  FormFixture fixture;
  QTableWidget* list = fixture.form->FileListView;
  ASSERT_EQ(list->columnCount(), 2);
  EXPECT_EQ(list->horizontalHeaderItem(0)->text(), QStringLiteral("File Name"));
  EXPECT_EQ(list->horizontalHeaderItem(1)->text(), QStringLiteral("File Size"));
  EXPECT_TRUE(list->horizontalHeader()->isVisible() || list->horizontalHeader()->isVisibleTo(list));
  EXPECT_EQ(list->horizontalHeader()->defaultAlignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
  EXPECT_FALSE(list->verticalHeader()->isVisibleTo(list));
  EXPECT_TRUE(list->showGrid());
  EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
  EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);
  EXPECT_EQ(list->editTriggers(), QAbstractItemView::NoEditTriggers);
  EXPECT_FALSE(list->isSortingEnabled());
  EXPECT_FALSE(list->tabKeyNavigation());
  EXPECT_EQ(list->dragDropMode(), QAbstractItemView::NoDragDrop);
  EXPECT_FALSE(list->acceptDrops());
  EXPECT_FALSE(fixture.form->FolderEdit->acceptDrops());
  EXPECT_EQ(fixture.form->FolderEdit->maxLength(), std::numeric_limits<int>::max());
  // The highlight is not shown while the list lacks the focus.
  const QPalette palette = list->palette();
  EXPECT_EQ(palette.color(QPalette::Inactive, QPalette::Highlight), palette.color(QPalette::Inactive, QPalette::Base));
  EXPECT_EQ(palette.color(QPalette::Inactive, QPalette::HighlightedText),
            palette.color(QPalette::Inactive, QPalette::Text));
  EXPECT_NE(palette.color(QPalette::Active, QPalette::Highlight), palette.color(QPalette::Active, QPalette::Base));
}

TEST(ConvertFormLayout, HomepageLabelIsAnUnderlinedLinkThatOpensTheAddress) {
  FormFixture fixture;
  TConvertForm& form = *fixture.form;
  form.show();
  QLabel* label = form.HomepageLabel;
  EXPECT_TRUE(label->font().underline());
  EXPECT_FALSE(form.font().underline());
  EXPECT_EQ(label->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_TRUE(label->text().startsWith(QStringLiteral("http"))) << label->text().toStdString();
  QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(2, label->height() / 2));
  EXPECT_EQ(fixture.platform.calls, std::vector<std::string>{"url " + label->text().toStdString()});
}

TEST(ConvertFormLayout, ProgressPanelStartsHiddenRaisedAndEmpty) {
  FormFixture fixture;
  TConvertForm& form = *fixture.form;
  form.show();
  EXPECT_FALSE(form.LogPanel->isVisible());
  EXPECT_EQ(form.LogPanel->frameShape(), QFrame::Panel);
  EXPECT_EQ(form.LogPanel->frameShadow(), QFrame::Raised);
  EXPECT_TRUE(form.LogPanel->autoFillBackground());  // covers what lies under it
  EXPECT_TRUE(form.LogLabel->text().isEmpty());
  // Centred by FormResize when the window was first shown.
  EXPECT_EQ(form.LogPanel->geometry(), QRect(117, 212, 260, 41));
}

TEST(ConvertFormLayout, EnterAndEscapeDoNothing) {
  FormFixture fixture;
  TConvertForm& form = *fixture.form;
  form.show();
  // Keys go to the active window only.
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  for (QPushButton* button :
       {form.AddButton, form.DeleteButton, form.SelectButton, form.ConvertButton, form.CloseButton}) {
    EXPECT_FALSE(button->autoDefault()) << button->text().toStdString();
    EXPECT_FALSE(button->isDefault()) << button->text().toStdString();
  }
  form.AddButton->setFocus();
  QTest::keyClick(form.AddButton, Qt::Key_Return);
  QTest::keyClick(form.AddButton, Qt::Key_Enter);
  QTest::keyClick(form.AddButton, Qt::Key_Escape);
  QTest::keyClick(form.FolderEdit, Qt::Key_Return);
  QTest::keyClick(form.FolderEdit, Qt::Key_Escape);
  EXPECT_TRUE(fixture.platform.calls.empty());
  EXPECT_TRUE(form.isVisible());
  // The keys do reach the button: Space presses it.
  fixture.platform.chosenFiles.push_back(std::nullopt);
  QTest::keyClick(form.AddButton, Qt::Key_Space);
  EXPECT_EQ(fixture.platform.calls, std::vector<std::string>{"open-dialog"});
}

}  // namespace
}  // namespace ulvenar::test
