// What a user does with the mouse and keyboard: clicks on buttons, radio
// buttons and list rows, typing into edits, and the answers to the file
// dialog and the folder chooser (for ModalScript). Events go to the widgets
// through QTest, on the real X server.
#pragma once

#include <QString>
#include <QStringList>

#include "ModalScript.h"

class QAbstractButton;
class QLineEdit;
class QRadioButton;
class QTableWidget;

namespace ulvenar::e2e {

// A left click in the middle of an enabled, visible button.
void Click(QAbstractButton* button);
// A left click on the radio button's indicator (its middle may lie past the label).
void Click(QRadioButton* item);
// A left click on the row's first cell.
void ClickRow(QTableWidget* list, int row);
// Ctrl+A, then the text typed key by key over the selection.
void TypeOver(QLineEdit* edit, const QString& text);
// Ctrl+A, then the text pasted from the clipboard with Ctrl+V.
void PasteOver(QLineEdit* edit, const QString& text);

// The file dialog: pastes `folder` into the file name box and presses Enter,
// which opens that folder; waits until the folder's listing under the chosen
// filter is exactly `listed` (names); then types `names` as the dialog takes
// several files ("a.cr2" "b.cr2"), and clicks Open. `chosen` receives the
// dialog's selected files at that moment, in its order.
Answer TypeFileNames(const QString& folder, const QStringList& listed, const QStringList& names, QStringList* chosen);

// The file dialog: opens `folder` as above, picks the filter `filter` from the
// file type list with the keyboard, waits for the listing to be `listed`,
// selects every listed file with Ctrl+A in the list and clicks Open.
Answer SelectAllListed(const QString& folder, const QString& filter, const QStringList& listed, QStringList* chosen);

// The folder chooser: types `folder` into its entry and clicks OK.
Answer TypeFolder(const QString& folder);

}  // namespace ulvenar::e2e
