// The program's one window: the source list with Add and Delete, the output
// format, the output folder with Select, Convert and Close, the home page
// link and the progress panel shown while a conversion runs.
//
// TConvertForm is the RunHost of its ConversionRun: the run reads the rows,
// the format index and the folder text from the controls, and switches the
// window between idle and busy through SetControlsEnabled and ShowProgress.
// Dialogs, message boxes and the shell go through the Platform it is given.
//
// Layout: the controls sit at fixed design positions for 120 pixels per inch
// and are scaled once, when the window is built (LayoutScaling.h). The window
// cannot be resized. It refuses to close while Close is disabled, that is
// while a conversion runs. Every handler catches whatever its work throws and
// shows the text in an error message box.
#pragma once

#include <QWidget>
#include <array>
#include <memory>
#include <optional>
#include <string>

#include "LayoutScaling.h"
#include "OutputFormats.h"
#include "RunHost.h"

class QButtonGroup;
class QFileDialog;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStyle;
class QTableWidget;

namespace ulvenar {

class ConversionRun;
class Platform;

// The text above the folder chooser's tree.
inline constexpr const char* kFolderPrompt = "Select a output directory:";

class TConvertForm : public QWidget, public RunHost {
 public:
  // `screenDpi` stands in for the screen's logical density when given.
  explicit TConvertForm(Platform& platform, std::optional<double> screenDpi = std::nullopt);
  ~TConvertForm() override;

  // The controls, in declaration order. OpenDialog is made on the first Add.
  QGroupBox* FileGroupBox;
  QTableWidget* FileListView;
  QPushButton* AddButton;
  QPushButton* DeleteButton;
  QGroupBox* FormatRadioGroup;
  QGroupBox* FolderGroupBox;
  QLineEdit* FolderEdit;
  QPushButton* SelectButton;
  QPushButton* ConvertButton;
  QPushButton* CloseButton;
  QFileDialog* OpenDialog = nullptr;
  QLabel* HomepageLabel;
  QFrame* LogPanel;
  QLabel* LogLabel;
  // The items of FormatRadioGroup, one per output format; the position of the
  // chosen one is the format index.
  std::array<QRadioButton*, kFormatCount> FormatItems{};

  // Window events.
  void FormCreate();
  void FormResize();
  bool FormCloseQuery() const;  // true: the window may close
  void FormDestroy();

  // Control events.
  void AddButtonClick();
  void AddSourceFile(const QString& path);
  void DeleteButtonClick();
  void SelectButtonClick();
  void ConvertButtonClick();
  void CloseButtonClick();
  void HomepageLabelClick();

  // RunHost.
  MessageAnswer ShowMessage(MessageKind kind, MessageButtons buttons, const std::string& text) override;
  void ProcessPendingMessages() override;
  int RowCount() const override;
  std::string RowPath(int row) const override;
  int FormatIndex() const override;
  std::string FolderText() const override;
  void SetFolderText(const std::string& text) override;
  // Selects the row alone, without moving the keyboard focus or scrolling.
  void SelectRow(int row) override;
  void SetControlsEnabled(bool enabled, EditColour editColour) override;
  void ShowProgress(const std::string& text) override;
  void OpenWithShell(const std::string& path) override;

  ConversionRun& Run() { return *run_; }
  const LayoutScale& Scale() const { return scale_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildControls();
  void WireEvents();
  void Place(QWidget* control, int left, int top, int width, int height);
  void SetFolderEditColour(EditColour colour);
  template <class Handler>
  void Guarded(Handler&& handler) noexcept;
  void ReportException(const QString& text) noexcept;

  Platform& platform_;
  LayoutScale scale_;
  QButtonGroup* formatGroup_ = nullptr;
  QStyle* groupBoxStyle_ = nullptr;
  std::unique_ptr<ConversionRun> run_;
  bool waitCursor_ = false;
};

}  // namespace ulvenar
