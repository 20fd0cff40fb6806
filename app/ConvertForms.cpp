#include "ConvertForms.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSessionManager>
#include <QTableWidget>
#include <algorithm>
#include <exception>
#include <limits>

#include "FileQueries.h"
#include "FileSizeText.h"
#include "GroupBoxStyle.h"
#include "OpenDialog.h"
#include "OutputFormats.h"
#include "PathText.h"
#include "Paths.h"
#include "Platform.h"
#include "Readiness.h"

namespace ulvenar {
namespace {

constexpr int kFormatColumns = 4;

QString HomepageAddress() { return QStringLiteral(ULVENAR_HOMEPAGE_URL); }

QPushButton* MakeButton(const QString& caption, QWidget* parent) {
  auto* button = new QPushButton(caption, parent);
  // No default button: Enter presses nothing (Space still presses the focused one).
  button->setAutoDefault(false);
  button->setDefault(false);
  return button;
}

}  // namespace

RunSetup ProgramRunSetup() {
  RunSetup setup{WithTrailingSlash(ToLocalPath(QCoreApplication::applicationDirPath())), RunOptions{}};
  // For whoever checks a machine: how the sandbox fares under an older
  // kernel's Landlock (0 to 7), on a system without unprivileged user
  // namespaces (0), or when a system update refuses a call the decoder needs
  // (system-call numbers, comma-separated).
  bool isNumber = false;
  const int abi = qEnvironmentVariableIntValue("ULVENAR_SANDBOX_LANDLOCK_ABI", &isNumber);
  if (isNumber && abi >= 0 && abi <= kNewestLandlockAbi) setup.options.sandbox.landlockAbiCap = abi;
  if (qEnvironmentVariable("ULVENAR_SANDBOX_NAMESPACE") == QLatin1String("0"))
    setup.options.sandbox.fileNamespace = false;
  for (const QString& call : qEnvironmentVariable("ULVENAR_SANDBOX_REFUSE").split(u',', Qt::SkipEmptyParts)) {
    const long number = call.trimmed().toLong(&isNumber);
    if (isNumber && number >= 0 && setup.options.sandbox.alsoRefused.size() < kMaxAlsoRefused)
      setup.options.sandbox.alsoRefused.push_back(number);
  }
  return setup;
}

TConvertForm::TConvertForm(Platform& platform, const StopToken& stop, RunSetup setup, std::optional<double> screenDpi)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      platform_(platform),
      stop_(stop),
      setup_(std::move(setup)) {
  setWindowTitle(QString::fromLatin1(kApplicationTitle));
  const double dpi = screenDpi ? *screenDpi : screen()->logicalDotsPerInch();
  scale_ = ComputeLayoutScale(DesignWindowFont(), dpi);
  setFont(scale_.windowFont);
  BuildControls();
  setFixedSize(scale_.Apply(494), scale_.Apply(547));
  WireEvents();
  FormCreate();
}

TConvertForm::~TConvertForm() { FormDestroy(); }

void TConvertForm::Place(QWidget* control, int left, int top, int width, int height) {
  control->setGeometry(scale_.Apply(QRect(left, top, width, height)));
}

void TConvertForm::BuildControls() {
  groupBoxStyle_ = new CaptionOnFrameStyle;
  groupBoxStyle_->setParent(this);

  // Creation order is stacking order: each control lies above the ones made
  // before it. The home page label belongs to the window's own surface, under
  // everything; the progress panel covers everything.
  HomepageLabel = new QLabel(HomepageAddress(), this);
  QFont linkFont = DesignWindowFont();
  linkFont.setUnderline(true);
  linkFont.setPixelSize(scale_.Apply(kDesignFontPixels));
  HomepageLabel->setFont(linkFont);
  HomepageLabel->setCursor(Qt::PointingHandCursor);
  HomepageLabel->setGeometry(scale_.Apply(12), scale_.Apply(512),
                             HomepageLabel->fontMetrics().horizontalAdvance(HomepageLabel->text()),
                             TextHeightOfZero(linkFont));

  FileGroupBox = new QGroupBox(QStringLiteral("CR2 Files (*.cr2)"), this);
  Place(FileGroupBox, 12, 12, 466, 337);
  FileGroupBox->setStyle(groupBoxStyle_);

  FileListView = new QTableWidget(0, 2, FileGroupBox);
  Place(FileListView, 16, 24, 433, 273);
  FileListView->setHorizontalHeaderLabels({QStringLiteral("File Name"), QStringLiteral("File Size")});
  FileListView->setColumnWidth(0, scale_.Apply(320));
  FileListView->setColumnWidth(1, scale_.Apply(80));
  QHeaderView* header = FileListView->horizontalHeader();
  header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  header->setStretchLastSection(false);
  header->setSectionsClickable(false);
  header->setHighlightSections(false);
  FileListView->verticalHeader()->hide();
  FileListView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  FileListView->verticalHeader()->setDefaultSectionSize(scale_.textHeight + 2);
  FileListView->setShowGrid(true);
  FileListView->setSelectionBehavior(QAbstractItemView::SelectRows);
  FileListView->setSelectionMode(QAbstractItemView::SingleSelection);
  FileListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FileListView->setSortingEnabled(false);
  FileListView->setWordWrap(false);
  FileListView->setCornerButtonEnabled(false);
  FileListView->setTabKeyNavigation(false);  // Tab leaves the list
  {
    // The selected row shows its highlight only while the list has the focus.
    QPalette palette = FileListView->palette();
    palette.setColor(QPalette::Inactive, QPalette::Highlight, palette.color(QPalette::Inactive, QPalette::Base));
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText, palette.color(QPalette::Inactive, QPalette::Text));
    FileListView->setPalette(palette);
  }

  AddButton = MakeButton(QStringLiteral("Add"), FileGroupBox);
  Place(AddButton, 277, 303, 80, 25);

  // Over the group box's lower right corner, on AddButton's line.
  DeleteButton = MakeButton(QStringLiteral("Delete"), this);
  Place(DeleteButton, 381, 315, 80, 25);

  FormatRadioGroup = new QGroupBox(QStringLiteral("Output Format"), this);
  Place(FormatRadioGroup, 12, 355, 466, 65);
  FormatRadioGroup->setStyle(groupBoxStyle_);
  formatGroup_ = new QButtonGroup(this);
  {
    // Columns filled top to bottom, spread over the group as a radio group
    // arranges its items: 8 pixels in from the left, under the caption's line.
    const int count = static_cast<int>(FormatItems.size());
    const int perColumn = (count + kFormatColumns - 1) / kFormatColumns;
    const int itemWidth = (FormatRadioGroup->width() - 10) / kFormatColumns;
    const int space = FormatRadioGroup->height() - scale_.textHeight - 5;
    const int itemHeight = space / perColumn;
    const int topMargin = scale_.textHeight + 1 + (space % perColumn) / 2;
    for (int i = 0; i < count; ++i) {
      auto* item =
          new QRadioButton(QString::fromLatin1(kOutputFormats[static_cast<std::size_t>(i)].label), FormatRadioGroup);
      item->setGeometry((i / perColumn) * itemWidth + 8, (i % perColumn) * itemHeight + topMargin, itemWidth,
                        itemHeight);
      formatGroup_->addButton(item, i);
      FormatItems[static_cast<std::size_t>(i)] = item;
    }
    FormatItems[0]->setChecked(true);
  }

  FolderGroupBox = new QGroupBox(QStringLiteral("Output Folder"), this);
  Place(FolderGroupBox, 12, 426, 466, 73);
  FolderGroupBox->setStyle(groupBoxStyle_);
  FolderEdit = new QLineEdit(FolderGroupBox);
  Place(FolderEdit, 16, 32, 341, 24);
  FolderEdit->setMaxLength(std::numeric_limits<int>::max());
  FolderEdit->setAcceptDrops(false);  // the window takes no drops, not even text
  SelectButton = MakeButton(QStringLiteral("Select"), FolderGroupBox);
  Place(SelectButton, 369, 31, 80, 25);

  ConvertButton = MakeButton(QStringLiteral("Convert"), this);
  Place(ConvertButton, 305, 509, 80, 25);
  CloseButton = MakeButton(QStringLiteral("Close"), this);
  Place(CloseButton, 398, 509, 80, 25);

  LogPanel = new QFrame(this);
  Place(LogPanel, 109, 193, 260, 41);
  LogPanel->setFrameStyle(QFrame::Panel | QFrame::Raised);
  LogPanel->setLineWidth(1);
  LogPanel->setAutoFillBackground(true);
  LogPanel->setFocusPolicy(Qt::NoFocus);
  LogPanel->hide();
  LogLabel = new QLabel(LogPanel);
  Place(LogLabel, 8, 12, 4, 16);
  // The progress names the file, and a file name is no markup.
  LogLabel->setTextFormat(Qt::PlainText);

  QWidget* tabOrder[] = {FileListView, AddButton, DeleteButton};
  for (std::size_t i = 1; i < std::size(tabOrder); ++i) setTabOrder(tabOrder[i - 1], tabOrder[i]);
  QWidget* previous = DeleteButton;
  for (QRadioButton* item : FormatItems) {
    setTabOrder(previous, item);
    previous = item;
  }
  for (QWidget* next : {static_cast<QWidget*>(FolderEdit), static_cast<QWidget*>(SelectButton),
                        static_cast<QWidget*>(ConvertButton), static_cast<QWidget*>(CloseButton)}) {
    setTabOrder(previous, next);
    previous = next;
  }
}

void TConvertForm::WireEvents() {
  connect(AddButton, &QPushButton::clicked, this, [this] { Guarded([this] { AddButtonClick(); }); });
  connect(DeleteButton, &QPushButton::clicked, this, [this] { Guarded([this] { DeleteButtonClick(); }); });
  connect(SelectButton, &QPushButton::clicked, this, [this] { Guarded([this] { SelectButtonClick(); }); });
  connect(ConvertButton, &QPushButton::clicked, this, [this] {
    Guarded([this] { ConvertButtonClick(); });
    // Whatever is said from here on is no longer the run's.
    desktopRun_.reset();
  });
  connect(CloseButton, &QPushButton::clicked, this, [this] { Guarded([this] { CloseButtonClick(); }); });
  HomepageLabel->installEventFilter(this);
  // Logging off asks every program first; a running conversion says no.
  connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager& manager) {
    if (!FormCloseQuery() && manager.allowsInteraction()) manager.cancel();
  });
}

template <class Handler>
void TConvertForm::Guarded(Handler&& handler) noexcept {
  // Qt cannot carry an exception through its event loop: each handler is the boundary.
  try {
    handler();
  } catch (const std::exception& error) {
    ReportException(QString::fromUtf8(error.what()));
  } catch (...) {
    ReportException(QStringLiteral("An unexpected error occurred."));
  }
}

void TConvertForm::ReportException(const QString& text) noexcept {
  SignTheEndOfALongRun(text);
  try {
    platform_.ShowMessage(this, MessageKind::Error, MessageButtons::Ok, text);
  } catch (...) {
    // Nothing is left to tell the user with.
  }
}

// --- window events -----------------------------------------------------------

void TConvertForm::FormCreate() {
  run_ = std::make_unique<ConversionRun>(*this, *this, setup_.appDir, stop_, setup_.options);
}

void TConvertForm::FormResize() {
  // Centred across; its middle one panel height above the middle of the window.
  const int left = (width() - LogPanel->width()) / 2;
  if (left != LogPanel->x()) LogPanel->move(left, LogPanel->y());
  const int top = (height() - LogPanel->height()) / 2 - LogPanel->height();
  if (top != LogPanel->y()) LogPanel->move(LogPanel->x(), top);
}

bool TConvertForm::FormCloseQuery() const { return CloseButton->isEnabled(); }

void TConvertForm::FormDestroy() {
  Guarded([this] {
    run_.reset();  // its temporary files, and with them the private temporary folder
  });
}

void TConvertForm::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  FormResize();
}

void TConvertForm::closeEvent(QCloseEvent* event) { event->setAccepted(FormCloseQuery()); }

bool TConvertForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == HomepageLabel && event->type() == QEvent::MouseButtonRelease) {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() == Qt::LeftButton && HomepageLabel->rect().contains(mouse->position().toPoint()))
      Guarded([this] { HomepageLabelClick(); });
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

// --- control events ----------------------------------------------------------

void TConvertForm::AddButtonClick() {
  if (OpenDialog == nullptr) OpenDialog = CreateOpenDialog(this);
  const std::optional<QStringList> chosen = platform_.GetOpenFileNames(*OpenDialog);
  if (!chosen) return;
  const qsizetype count = chosen->size();
  for (qsizetype i = 0; i < count; ++i) AddSourceFile(chosen->at(i));
}

void TConvertForm::AddSourceFile(const QString& path) {
  // The first file proposes its folder, even when it is skipped below.
  if (FolderEdit->text().isEmpty()) FolderEdit->setText(FromLocalPath(FolderPart(ToLocalPath(path))));

  for (int row = 0; row < FileListView->rowCount(); ++row) {
    if (FileListView->item(row, 0)->text() == path) {  // exact: the same file in another case is another row
      SelectRow(row);
      return;
    }
  }

  const std::int64_t size = QueryFileSize(ToLocalPath(path));
  if (size <= 0) return;  // empty, a folder, or nothing there

  const int row = FileListView->rowCount();
  FileListView->insertRow(row);
  for (const auto& [column, text] : {std::pair{0, path}, std::pair{1, FormatFileSize(size)}}) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    FileListView->setItem(row, column, item);
  }
  SelectRow(row);
}

void TConvertForm::DeleteButtonClick() {
  if (FileListView->rowCount() == 0) return;
  const QModelIndexList selected = FileListView->selectionModel()->selectedRows();
  if (selected.isEmpty()) {
    platform_.ShowSimpleMessage(this, QStringLiteral("Please select one file to delete."));
    return;
  }
  const int deleted = selected.first().row();
  FileListView->removeRow(deleted);
  const int next = std::max(deleted - 1, 0);
  if (FileListView->rowCount() > 0 && next < FileListView->rowCount()) SelectRow(next);
}

void TConvertForm::SelectButtonClick() {
  const QString current = FolderEdit->text();
  if (const std::optional<QString> chosen =
          platform_.BrowseForFolder(this, QString::fromLatin1(kFolderPrompt), current))
    FolderEdit->setText(*chosen);
}

void TConvertForm::ConvertButtonClick() { run_->ConvertButtonClick(GatherRunInputs()); }

void TConvertForm::CloseButtonClick() { close(); }

void TConvertForm::HomepageLabelClick() { platform_.OpenUrl(QUrl(HomepageAddress())); }

RunInputs TConvertForm::GatherRunInputs() const {
  RunInputs inputs;
  for (int row = 0; row < FileListView->rowCount(); ++row)
    inputs.rows.push_back(ToLocalPath(FileListView->item(row, 0)->text()));
  inputs.formatIndex = formatGroup_->checkedId();
  inputs.folderText = ToLocalPath(FolderEdit->text());
  return inputs;
}

// --- what the run asks and tells ---------------------------------------------

MessageAnswer TConvertForm::ShowMessage(MessageKind kind, MessageButtons buttons, const std::string& text) {
  const QString shown = QString::fromUtf8(text);
  SignTheEndOfALongRun(shown);
  return platform_.ShowMessage(this, kind, buttons, shown);
}

void TConvertForm::SignTheEndOfALongRun(const QString& text) noexcept {
  try {
    // Questions asked before the busy state belong to no run; a user looking at the window needs no sign.
    if (!desktopRun_ || isActiveWindow() || std::chrono::steady_clock::now() - desktopRun_->start <= kLongRun) return;
    platform_.AskForAttention(this);
    desktop_.Notify(text);
  } catch (...) {
    // The message box itself still comes.
  }
}

void TConvertForm::ProcessPendingMessages() { QCoreApplication::processEvents(); }

void TConvertForm::SetFolderText(const std::string& text) { FolderEdit->setText(FromLocalPath(text)); }

void TConvertForm::SelectRow(int row) {
  if (row < 0 || row >= FileListView->rowCount()) return;
  // At a row's turn, the rows before it are over.
  if (desktopRun_ && desktopRun_->busy) desktop_.ShowProgress(static_cast<double>(row) / desktopRun_->rows);
  FileListView->selectionModel()->select(FileListView->model()->index(row, 0),
                                         QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  // The selection is painted before the row's work begins.
  ProcessPendingMessages();
}

void TConvertForm::SetFolderEditColour(bool windowColour) {
  const QPalette standard = QApplication::palette(FolderEdit);
  const QColor background = windowColour ? standard.color(QPalette::Active, QPalette::Base)
                                         : standard.color(QPalette::Active, QPalette::Button);
  QPalette palette = FolderEdit->palette();
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
    palette.setColor(group, QPalette::Base, background);
  FolderEdit->setPalette(palette);
}

void TConvertForm::SetControlsEnabled(bool enabled) {
  // First, so that nothing below can keep the desktop from hearing of it.
  if (enabled) {
    if (desktopRun_) desktopRun_->busy = false;
    desktop_.RunEnded();
  } else {
    // The list cannot change while the window is busy: its rows are the run's.
    desktopRun_ = RunOnDesktop{FileListView->rowCount(), std::chrono::steady_clock::now(), true};
    desktop_.RunStarted();
  }
  // Each change is painted at once: the run gives the event loop few chances.
  AddButton->setEnabled(enabled);
  DeleteButton->setEnabled(enabled);
  AddButton->repaint();
  DeleteButton->repaint();
  FolderEdit->setEnabled(enabled);
  SetFolderEditColour(enabled);
  FolderEdit->repaint();
  for (QWidget* control : {static_cast<QWidget*>(SelectButton), static_cast<QWidget*>(ConvertButton),
                           static_cast<QWidget*>(CloseButton), static_cast<QWidget*>(FormatRadioGroup)}) {
    control->setEnabled(enabled);
    control->repaint();
  }
  ProcessPendingMessages();
  // The panel itself never shows a caption; LogLabel keeps the last progress text.
  LogPanel->setVisible(!enabled);
  FormResize();
  ProcessPendingMessages();
  if (enabled) {
    if (waitCursor_) QApplication::restoreOverrideCursor();
    waitCursor_ = false;
  } else {
    if (!waitCursor_) QApplication::setOverrideCursor(Qt::WaitCursor);
    waitCursor_ = true;
    LogPanel->raise();
  }
  ProcessPendingMessages();
  repaint();
  ProcessPendingMessages();
}

void TConvertForm::ShowProgress(const std::string& text) {
  LogLabel->setText(QString::fromUtf8(text));
  LogLabel->resize(LogLabel->fontMetrics().horizontalAdvance(LogLabel->text()), LogLabel->height());
  LogPanel->resize(LogLabel->width() + 2 * LogLabel->x(), LogPanel->height());
  FormResize();
  ProcessPendingMessages();
}

void TConvertForm::WaitHandlingEvents(const std::vector<int>& descriptors, std::chrono::milliseconds pause) {
  ProcessPendingMessages();
  WaitUntilReadable(descriptors, pause);
}

void TConvertForm::OpenWithShell(const std::string& path) { platform_.OpenFile(FromLocalPath(path)); }

}  // namespace ulvenar
