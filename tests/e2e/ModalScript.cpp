/*
 * Polls for the active modal widget every 20 ms, records its description and plays the next queued
 * answer against it, one answer per modal. The answer makers return closures that run later,
 * inside a poll, and check what kind of modal they were given before acting. The poll then waits
 * for the modal to go and closes it itself if the answer did not. A flag on the script and a
 * property on the widget keep a modal from being handled twice while its answer runs.
 */
#include "ModalScript.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include "FolderBrowserDialog.h"
#include "Patience.h"
#include "Screenshots.h"

namespace ulvenar::e2e {
namespace {

// Marks the modal being taken care of. A later box may reuse the address,
// and the same dialog may open again, so the mark goes when it closes.
constexpr const char* kSeenProperty = "ulvenarE2eSeen";

std::string KindOf(QMessageBox::Icon icon) {
  switch (icon) {
    case QMessageBox::Information: return "Information";
    case QMessageBox::Question: return "Question";
    case QMessageBox::Critical: return "Critical";
    case QMessageBox::Warning: return "Warning";
    case QMessageBox::NoIcon: break;
  }
  return "Plain";
}

// The comparison is exact, so any other set, such as OK with Cancel, comes out as its numeric mask
// and cannot pass for one of the two named forms.
std::string ButtonsOf(QMessageBox::StandardButtons buttons) {
  if (buttons == QMessageBox::Ok) return "OK";
  if (buttons == (QMessageBox::Yes | QMessageBox::No)) return "Yes/No";
  return "buttons " + std::to_string(static_cast<int>(buttons));
}

// For a dialog, reject() ends its exec() loop without going through a close event, which a widget
// may ignore.
void CloseUnanswered(QWidget* modal) {
  if (auto* dialog = qobject_cast<QDialog*>(modal)) {
    dialog->reject();
  } else {
    modal->close();
  }
}

}  // namespace

std::string Describe(QWidget* modal) {
  if (auto* box = qobject_cast<QMessageBox*>(modal))
    return box->windowTitle().toStdString() + " " + KindOf(box->icon()) + " " + ButtonsOf(box->standardButtons()) +
           ": " + box->text().toStdString();
  if (qobject_cast<QFileDialog*>(modal) != nullptr) return "file dialog";
  if (auto* chooser = dynamic_cast<FolderBrowserDialog*>(modal))
    return "folder chooser: " + chooser->PromptLabel->text().toStdString();
  return std::string(modal->metaObject()->className()) + " \"" + modal->windowTitle().toStdString() + "\"";
}

// These three must match Describe() to the letter: Information("Done") gives "Ulvenar Information
// OK: Done", which is what a box titled Ulvenar with that icon and only an OK button yields.
std::string Information(const std::string& text) { return "Ulvenar Information OK: " + text; }
std::string Question(const std::string& text) { return "Ulvenar Question Yes/No: " + text; }
std::string Failure(const std::string& text) { return "Ulvenar Critical OK: " + text; }

ModalScript::ModalScript() {
  QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
  timer_.start(20);
}

ModalScript::~ModalScript() { timer_.stop(); }

void ModalScript::Then(Answer answer) { answers_.push_back(std::move(answer)); }

void ModalScript::Poll() {
  if (answering_) return;  // an answer is waiting inside its own event loop
  QWidget* modal = QApplication::activeModalWidget();
  if (modal == nullptr || !modal->isVisible()) return;
  // Tested after answering_, so an Abandon() made while an answer runs takes effect at the first
  // poll after that answer returns. Queued answers then stay unused.
  if (abandoned_) {
    if (!modal->property(kSeenProperty).toBool()) seen_.push_back(Describe(modal));
    CloseUnanswered(modal);
    modal->setProperty(kSeenProperty, false);
    return;
  }
  if (modal->property(kSeenProperty).toBool()) return;
  modal->setProperty(kSeenProperty, true);
  seen_.push_back(Describe(modal));
  // Turns null if the widget is destroyed while the answer waits, so the checks below never touch
  // a dead modal.
  QPointer<QWidget> guard(modal);
  if (answers_.empty()) {
    ADD_FAILURE() << "a modal opened that the test did not expect: " << seen_.back();
    CloseUnanswered(modal);
  } else {
    // Taken off the queue before it runs, so it is used up even when its own checks fail, and
    // Pending() no longer counts it.
    const Answer answer = std::move(answers_.front());
    answers_.pop_front();
    answering_ = true;
    // A window manager would give the new dialog the keyboard; Xvfb has none.
    // Without it, Qt's file dialog rewrites its name box while the user types.
    modal->activateWindow();
    if (!QTest::qWaitForWindowActive(modal, kPatienceMs))
      ADD_FAILURE() << "the modal never got the keyboard: " << seen_.back();
    answer(modal);
    // The answer should have closed it; if not, the user is stuck.
    if (guard && !QTest::qWaitFor([&guard] { return guard == nullptr || !guard->isVisible(); }, kPatienceMs)) {
      ADD_FAILURE() << "the answer left this modal open: " << Describe(guard);
      CloseUnanswered(guard);
    }
    // Reset only after the wait above, so the next answer cannot be spent on a modal that is still
    // closing.
    answering_ = false;
  }
  // The program keeps its file dialog and opens it again on the next Add.
  if (guard) guard->setProperty(kSeenProperty, false);
}

// A failed ASSERT returns from the closure only, leaving the box open. Poll() then waits out
// kPatienceMs, one minute, before it reports the box and closes it.
Answer Press(QMessageBox::StandardButton button) {
  return [button](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr) << "expected a message box, got " << Describe(modal);
    QAbstractButton* target = box->button(button);
    ASSERT_NE(target, nullptr) << "the box has no such button: " << Describe(modal);
    QTest::mouseClick(target, Qt::LeftButton);
  };
}

Answer Photographed(const QString& moment, Answer answer) {
  return [moment, answer = std::move(answer)](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr) << "expected a message box, got " << Describe(modal);
    auto* text = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    ASSERT_NE(text, nullptr) << "the message box has no text label";
    // Returns the first thing missing, from the whole box down to its writing; an empty string
    // means all of it is on the screen.
    const Photo photo = PhotographOnceShown(moment, [box, text](const QImage& screen) -> std::string {
      if (std::string missing = OwnPaintMissing(screen, box, kWindowSlack); !missing.empty()) return missing;
      if (std::string missing = OwnPaintMissing(screen, text); !missing.empty()) return missing;
      if (std::string missing = WritingMissing(PartUnder(screen, text), text->text(), text->font()); !missing.empty())
        return "the text area holds " + missing;
      return {};
    });
    ExpectShown(photo, "the message box " + Describe(modal));
    answer(modal);
  };
}

}  // namespace ulvenar::e2e
