#include <gtest/gtest.h>

#include <QHeaderView>
#include <QTest>
#include <functional>
#include <limits>
#include <ostream>

#include "FormFixture.h"

namespace ulvenar::test {
namespace {

using Accessor = std::function<QWidget*(TConvertForm&)>;

struct DesignControl {
  const char* name;
  Accessor control;
  Accessor parent;  // nullptr: the window itself
  QRect rect;       // at 120 pixels per inch, relative to the parent
  const char* caption;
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
       "CR2 Files (*.cr2)"},
      {"FileListView",
       [](TConvertForm& f) { return f.FileListView; },
       [](TConvertForm& f) { return f.FileGroupBox; },
       {16, 24, 433, 273},
       ""},
      {"AddButton",
       [](TConvertForm& f) { return f.AddButton; },
       [](TConvertForm& f) { return f.FileGroupBox; },
       {277, 303, 80, 25},
       "Add"},
      {"DeleteButton", [](TConvertForm& f) { return f.DeleteButton; }, nullptr, {381, 315, 80, 25}, "Delete"},
      {"FormatRadioGroup",
       [](TConvertForm& f) { return f.FormatRadioGroup; },
       nullptr,
       {12, 355, 466, 65},
       "Output Format"},
      {"FolderGroupBox",
       [](TConvertForm& f) { return f.FolderGroupBox; },
       nullptr,
       {12, 426, 466, 73},
       "Output Folder"},
      {"FolderEdit",
       [](TConvertForm& f) { return f.FolderEdit; },
       [](TConvertForm& f) { return f.FolderGroupBox; },
       {16, 32, 341, 24},
       ""},
      {"SelectButton",
       [](TConvertForm& f) { return f.SelectButton; },
       [](TConvertForm& f) { return f.FolderGroupBox; },
       {369, 31, 80, 25},
       "Select"},
      {"ConvertButton", [](TConvertForm& f) { return f.ConvertButton; }, nullptr, {305, 509, 80, 25}, "Convert"},
      {"CloseButton", [](TConvertForm& f) { return f.CloseButton; }, nullptr, {398, 509, 80, 25}, "Close"},
      // Placed as designed; FormResize moves it before it is ever seen.
      {"LogPanel", [](TConvertForm& f) { return f.LogPanel; }, nullptr, {109, 193, 260, 41}, nullptr},
      {"LogLabel",
       [](TConvertForm& f) { return f.LogLabel; },
       [](TConvertForm& f) { return f.LogPanel; },
       {8, 12, 4, 16},
       ""},
  };
  return table;
}

TEST(ConvertFormLayout, EveryControlSitsWhereTheDesignPutsIt) {
  FormFixture fixture;
  TConvertForm& form = *fixture.form;
  ASSERT_EQ(form.Scale().textHeight, kDesignTextHeight)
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
  EXPECT_EQ(form.HomepageLabel->width(),
            form.HomepageLabel->fontMetrics().horizontalAdvance(form.HomepageLabel->text()));
  EXPECT_EQ(form.HomepageLabel->font().pixelSize(), 13);
}

class ScaledLayout : public ::testing::TestWithParam<double> {};

TEST_P(ScaledLayout, EveryEdgeFollowsTheMeasuredTextHeight) {
  const double dpi = GetParam();
  FormFixture fixture(dpi);
  TConvertForm& form = *fixture.form;
  const LayoutScale& scale = form.Scale();
  EXPECT_EQ(form.font().pixelSize(), qRound(13 * dpi / 120));
  const double ratio = scale.textHeight / 16.0;
  ASSERT_NE(scale.textHeight, kDesignTextHeight);
  EXPECT_NEAR(ratio, dpi / 120, 0.2 * dpi / 120) << "text height " << scale.textHeight;

  for (const DesignControl& row : DesignTable()) {
    SCOPED_TRACE(row.name);
    QWidget* control = row.control(form);
    EXPECT_EQ(control->parentWidget(), row.parent ? row.parent(form) : &form);
    EXPECT_EQ(control->geometry(), scale.Apply(row.rect));
  }
  EXPECT_EQ(form.size(), QSize(MulDiv(494, scale.textHeight, 16), MulDiv(547, scale.textHeight, 16)));
  EXPECT_EQ(form.FileListView->columnWidth(0), MulDiv(320, scale.textHeight, 16));
  EXPECT_EQ(form.FileListView->columnWidth(1), MulDiv(80, scale.textHeight, 16));
  EXPECT_EQ(form.HomepageLabel->font().pixelSize(), MulDiv(13, scale.textHeight, 16));
  EXPECT_EQ(form.HomepageLabel->pos(), QPoint(MulDiv(12, scale.textHeight, 16), MulDiv(512, scale.textHeight, 16)));
  // The radio items stay inside their group.
  for (QRadioButton* item : form.FormatItems)
    EXPECT_TRUE(QRect(QPoint(0, 0), form.FormatRadioGroup->size()).contains(item->geometry()))
        << item->text().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Densities, ScaledLayout, ::testing::Values(96.0, 192.0),
                         [](const ::testing::TestParamInfo<double>& info) {
                           return std::to_string(static_cast<int>(info.param)) + "dpi";
                         });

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
  QApplication::setActiveWindow(&form);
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
