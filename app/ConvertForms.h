// The program's one window: the source list with Add and Delete, the output
// format, the output folder with Select, Convert and Close, the home page
// link and the progress panel shown while a conversion runs.
//
// Convert hands the controls' inputs to the window's ConversionRun once; the
// run asks its questions (RunQuestions) and tells the window how it goes
// (RunEvents): the window shows them, switching between idle and busy through
// SetControlsEnabled and ShowProgress, and keeps handling its events while
// the run waits. Dialogs, message boxes and the shell go through the Platform
// it is given.
//
// The desktop around the window follows the run too (DesktopSession.h): the
// taskbar entry shows the share of rows whose turn is over while the window
// is busy, and suspend is held meanwhile. A message of a run that has gone on
// for longer than kLongRun, appearing while the window is not the active one,
// also makes the taskbar entry call for attention and goes out as a desktop
// notification.
//
// Layout: the controls sit at fixed design positions for 120 pixels per inch
// and are scaled once, when the window is built (LayoutScaling.h). The window
// cannot be resized. It refuses to close while Close is disabled, that is
// while a conversion runs. Every handler catches whatever its work throws and
// shows the text in an error message box.
#pragma once

#include <QWidget>
#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "ConversionRun.h"
#include "DesktopSession.h"
#include "LayoutScaling.h"
#include "OutputFormats.h"
#include "RunEvents.h"
#include "RunQuestions.h"
#include "StopToken.h"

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

class Platform;

// Where the window's runs find their decoder and how they run it.
struct RunSetup {
  std::string appDir;  // the decoder's folder, ending in "/"
  RunOptions options;
};

// The program's own folder, with the bundled decoder in its sandbox.
RunSetup ProgramRunSetup();

// The text above the folder chooser's tree.
inline constexpr const char* kFolderPrompt = "Select a output directory:";

// From the busy state's start: a user who has waited this long for a run has
// likely turned to another window, and its end is worth a sign.
inline constexpr std::chrono::seconds kLongRun{10};

class TConvertForm : public QWidget, public RunQuestions, public RunEvents {
 public:
  // `stop` ends a run when the program is asked to end; `screenDpi` stands in
  // for the screen's logical density when given.
  TConvertForm(Platform& platform, const StopToken& stop, RunSetup setup,
               std::optional<double> screenDpi = std::nullopt);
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

  // What Convert hands to the run: the rows' paths, the chosen format item's
  // position and the folder text, as the controls hold them now.
  RunInputs GatherRunInputs() const;

  // RunQuestions.
  MessageAnswer ShowMessage(MessageKind kind, MessageButtons buttons, const std::string& text) override;

  // RunEvents.
  void SetFolderText(const std::string& text) override;
  // Busy paints the folder edit in the button face colour, idle in the
  // window colour.
  void SetControlsEnabled(bool enabled) override;
  // Selects the row alone, without moving the keyboard focus or scrolling.
  void SelectRow(int row) override;
  void ShowProgress(const std::string& text) override;
  void WaitHandlingEvents(const std::vector<int>& descriptors, std::chrono::milliseconds pause) override;
  void OpenWithShell(const std::string& path) override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildControls();
  void WireEvents();
  void Place(QWidget* control, int left, int top, int width, int height);
  void SetFolderEditColour(bool windowColour);
  // Handles every window event already queued, then returns without waiting.
  void ProcessPendingMessages();
  template <class Handler>
  void Guarded(Handler&& handler) noexcept;
  void ReportException(const QString& text) noexcept;
  // Before `text` is shown as a message of the current Convert command.
  void SignTheEndOfALongRun(const QString& text) noexcept;

  Platform& platform_;
  const StopToken& stop_;
  RunSetup setup_;
  LayoutScale scale_;
  QButtonGroup* formatGroup_ = nullptr;
  QStyle* groupBoxStyle_ = nullptr;
  std::unique_ptr<ConversionRun> run_;
  bool waitCursor_ = false;
  DesktopSession desktop_;
  // The current Convert command's run, once it is busy: its rows and when it began.
  struct RunOnDesktop {
    int rows = 0;
    std::chrono::steady_clock::time_point start;
    bool busy = false;
  };
  std::optional<RunOnDesktop> desktopRun_;
};

}  // namespace ulvenar
