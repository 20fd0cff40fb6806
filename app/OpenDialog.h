// The file-open dialog of the Add button, configured once when it is first
// needed: the filters "CR2 Files (*.cr2)" (chosen first) and "CRW Files
// (*.crw)", which also list upper-case names such as IMG_0001.CR2; the
// default suffix "cr2"; several existing files at once; resizable. Title and
// starting folder stay Qt's defaults. Qt's own dialog is used rather than the
// desktop's, so it behaves the same on every desktop and on a bare X server.
#pragma once

class QFileDialog;
class QWidget;

namespace ulvenar {

QFileDialog* CreateOpenDialog(QWidget* owner);

}  // namespace ulvenar
